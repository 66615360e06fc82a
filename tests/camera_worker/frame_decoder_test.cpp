// Camera frames from real JPEGs (made by ffmpeg): the 320 x 240 bottom-up frame for pictures
// of the frame size, smaller and larger ones, and refusal of damaged data.
#include <gtest/gtest.h>
#include <tscamera/frame_decoder.h>

#include <cstring>
#include <vector>

#include "jpeg_files.h"

using namespace Gdiplus;

namespace {

class FrameDecoderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    }
    void TearDown() override { GdiplusShutdown(token_); }
    ULONG_PTR token_ = 0;
};

// The frame's bytes as CopyFrame hands them out: rows packed, first scan line first.
std::vector<BYTE> FrameBytes(GpBitmap* frame) {
    std::vector<BYTE> out(CAMERA_FRAME_BYTES);
    BitmapData data{};
    EXPECT_EQ(GdipBitmapLockBits(frame, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
              Ok);
    for (int y = 0; y < CAMERA_FRAME_HEIGHT; ++y)
        std::memcpy(&out[size_t(y) * 960],
                    static_cast<BYTE*>(data.Scan0) + ptrdiff_t(y) * data.Stride, 960);
    GdipBitmapUnlockBits(frame, &data);
    return out;
}

int Diff(const BYTE* a, const BYTE* b) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

}  // namespace

// The reference picture (green top-left, red top-right, blue bottom) comes out upright when
// the frame is shown bottom-up, scaled into 320 x 240 with its aspect ratio and centred on
// black.
TEST_F(FrameDecoderTest, PicturesBecomeUprightFramesOfTheFrameSize) {
    struct {
        int width, height;
        int top, bottom;  // rows of the picture inside the frame, display coordinates
    } cases[] = {
        {320, 240, 0, 240}, {640, 480, 0, 240}, {1280, 720, 30, 210},  // 320 x 180, letterboxed
        {160, 120, 0, 240},                                            // enlarged
        {800, 600, 0, 240},  // no exact DCT scale: scaled by interpolation
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
        const auto jpeg = tstest::FfmpegJpeg(c.width, c.height);
        ASSERT_FALSE(jpeg.empty()) << what;
        GpBitmap* frame = DecodeCameraFrame(jpeg.data(), DWORD(jpeg.size()));
        ASSERT_NE(frame, nullptr) << what;
        UINT w = 0, h = 0;
        GdipGetImageWidth(frame, &w);
        GdipGetImageHeight(frame, &h);
        EXPECT_EQ(w, 320u) << what;
        EXPECT_EQ(h, 240u) << what;
        const std::vector<BYTE> bytes = FrameBytes(frame);
        auto shown = [&](int x, int y) { return &bytes[(size_t(239 - y) * 320 + x) * 3]; };
        const int span = c.bottom - c.top;
        for (int y : {c.top + span / 4, c.top + span * 3 / 4})
            for (int x : {80, 240}) {
                BYTE want[3];
                tstest::ReferenceColour(320, span, x, y - c.top, want);
                EXPECT_LE(Diff(shown(x, y), want), 24) << what << " at " << x << "," << y;
            }
        const BYTE black[3] = {0, 0, 0};
        if (c.top > 0) {
            EXPECT_EQ(Diff(shown(160, 0), black), 0) << what;
            EXPECT_EQ(Diff(shown(160, c.top - 1), black), 0) << what;
            EXPECT_EQ(Diff(shown(160, c.bottom), black), 0) << what;
            EXPECT_EQ(Diff(shown(160, 239), black), 0) << what;
        }
        GdipDisposeImage(frame);
    }
}

TEST_F(FrameDecoderTest, DamagedOrEmptyDataGivesNoFrame) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_FALSE(jpeg.empty());
    EXPECT_EQ(DecodeCameraFrame(jpeg.data(), DWORD(jpeg.size() / 2)), nullptr);
    EXPECT_EQ(DecodeCameraFrame(jpeg.data(), 0), nullptr);
    EXPECT_EQ(DecodeCameraFrame(nullptr, 100), nullptr);
    const BYTE html[] = "<html>not a picture</html>";
    EXPECT_EQ(DecodeCameraFrame(html, sizeof html), nullptr);
}
