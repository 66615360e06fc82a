// The camera filter at the sizes IAMStreamConfig offers: a host sets a capability's size and
// pixel format and gets frames of that size with the camera's pixels (fitted with black bars
// for another aspect, DWORD-aligned rows), status pictures drawn at that size, and a format
// change while stopped taken up at the next run.
#include <gtest/gtest.h>
#include <tscamera/status_frame.h>

#include <cstring>
#include <string>

#include "camera_filter_support.h"
#include "jpeg_files.h"
#include "wait_until.h"

using namespace Gdiplus;
using tstest::CameraGraph;
using tstest::CameraModule;
using tstest::Frame;
using tstest::LoopbackCamera;
using tstest::WaitUntil;

namespace {

struct Layout {
    LONG width, height;
    WORD bits;
    size_t Stride() const { return ((size_t(width) * bits + 31) / 32) * 4; }
    size_t Bytes() const { return Stride() * size_t(height); }
};

// The pixel shown at (x, y), counted from the top left, of a bottom-up frame.
const BYTE* Shown(const Frame& frame, const Layout& l, LONG x, LONG y) {
    return &frame[size_t(l.height - 1 - y) * l.Stride() + size_t(x) * (l.bits / 8)];
}

int Diff(const BYTE* p, const BYTE want[3]) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(int(p[i]) - int(want[i])));
    return d;
}

// The reference picture fitted into the frame: its area's quadrant centres hold its colours
// and, outside it, the bars are black.
bool ShowsReference(const Frame& frame, const Layout& l, LONG left, LONG top, LONG pw, LONG ph) {
    if (frame.size() != l.Bytes()) return false;
    for (LONG fy : {1, 3})
        for (LONG fx : {1, 3}) {
            const LONG x = pw * fx / 4, y = ph * fy / 4;
            BYTE want[3];
            tstest::ReferenceColour(int(pw), int(ph), int(x), int(y), want);
            if (Diff(Shown(frame, l, left + x, top + y), want) > 24) return false;
        }
    const BYTE black[3] = {0, 0, 0};
    if (top > 0 && (Diff(Shown(frame, l, l.width / 2, top / 2), black) > 0 ||
                    Diff(Shown(frame, l, l.width / 2, l.height - 1 - top / 2), black) > 0))
        return false;
    if (left > 0 && (Diff(Shown(frame, l, left / 2, l.height / 2), black) > 0 ||
                     Diff(Shown(frame, l, l.width - 1 - left / 2, l.height / 2), black) > 0))
        return false;
    return true;
}

class CameraSizesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.Loaded());
        chain = std::make_unique<CameraGraph>(module);
        ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IAMStreamConfig, config.AsVoidOut()),
                  S_OK);
    }

    // SetFormat with the capability type of the given pixel format, resized.
    HRESULT SetFrame(const Layout& l) {
        int count = 0, size = 0;
        config->GetNumberOfCapabilities(&count, &size);
        for (int i = 0; i < count; ++i) {
            AM_MEDIA_TYPE* mt = nullptr;
            VIDEO_STREAM_CONFIG_CAPS caps{};
            if (config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps)) != S_OK) break;
            BITMAPINFOHEADER* bmi = HEADER(mt->pbFormat);
            const bool fits = bmi->biBitCount == l.bits && caps.MinOutputSize.cx <= l.width &&
                              caps.MaxOutputSize.cx >= l.width &&
                              caps.MinOutputSize.cy <= l.height &&
                              caps.MaxOutputSize.cy >= l.height;
            HRESULT hr = E_FAIL;
            if (fits) {
                bmi->biWidth = l.width;
                bmi->biHeight = l.height;
                bmi->biSizeImage = GetBitmapSize(bmi);
                mt->lSampleSize = bmi->biSizeImage;
                hr = config->SetFormat(mt);
            }
            DeleteMediaType(mt);
            if (fits) return hr;
        }
        return E_FAIL;
    }

    void ExpectConnectedAt(const Layout& l) {
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(chain->CapturePin()->ConnectionMediaType(&mt), S_OK);
        EXPECT_EQ(mt.subtype, l.bits == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24);
        EXPECT_EQ(HEADER(mt.pbFormat)->biWidth, l.width);
        EXPECT_EQ(HEADER(mt.pbFormat)->biHeight, l.height);
        EXPECT_EQ(mt.lSampleSize, l.Bytes());
        FreeMediaType(mt);
    }

    CameraModule module;
    std::unique_ptr<CameraGraph> chain;
    ComPtr<IAMStreamConfig> config;
};

// Cameras of 1280 x 720 and 1920 x 1080 at their own size and at others, RGB24 and RGB32.
TEST_F(CameraSizesTest, FramesOfTheSetSizeWithTheCamerasPixels) {
    struct Case {
        int cameraWidth, cameraHeight;
        Layout frame;
        LONG left, top, pictureWidth, pictureHeight;  // where the picture lands
    } cases[] = {
        {1280, 720, {1280, 720, 24}, 0, 0, 1280, 720},
        {1920, 1080, {1920, 1080, 24}, 0, 0, 1920, 1080},
        {1920, 1080, {1920, 1080, 32}, 0, 0, 1920, 1080},
        {1920, 1080, {1280, 720, 24}, 0, 0, 1280, 720},   // resampled
        {1920, 1080, {640, 480, 24}, 0, 60, 640, 360},    // 1/2 DCT scale, then bars
        {1280, 720, {2560, 1440, 24}, 0, 0, 2560, 1440},  // enlarged
        {640, 480, {1282, 720, 24}, 161, 0, 960, 720},    // bars left and right
        {1280, 720, {322, 182, 24}, 0, 0, 322, 182},      // rows of 966 + 2 bytes
    };
    for (const Case& c : cases) {
        const std::string what =
            std::to_string(c.cameraWidth) + "x" + std::to_string(c.cameraHeight) + " as " +
            std::to_string(c.frame.width) + "x" + std::to_string(c.frame.height) + "/" +
            std::to_string(c.frame.bits);
        SCOPED_TRACE(what);
        chain = std::make_unique<CameraGraph>(module);
        ASSERT_EQ(chain->CapturePin()->QueryInterface(IID_IAMStreamConfig, config.AsVoidOut()),
                  S_OK);
        const auto jpeg = tstest::FfmpegJpeg(c.cameraWidth, c.cameraHeight);
        ASSERT_FALSE(jpeg.empty());
        LoopbackCamera camera(jpeg);
        ASSERT_EQ(SetFrame(c.frame), S_OK);
        ASSERT_EQ(chain->Build(), S_OK);
        ASSERT_EQ(chain->PointAt(camera.Url()), S_OK);
        ExpectConnectedAt(c.frame);
        ASSERT_EQ(chain->control->Run(), S_OK);
        EXPECT_TRUE(WaitUntil(
            [&] {
                return ShowsReference(chain->recorder.Last(), c.frame, c.left, c.top,
                                      c.pictureWidth, c.pictureHeight);
            },
            5000));
        const Frame last = chain->recorder.Last();
        ASSERT_EQ(last.size(), c.frame.Bytes());
        if (c.frame.bits == 24 && c.frame.Stride() != size_t(c.frame.width) * 3) {
            for (LONG y = 0; y < c.frame.height; ++y) {
                for (size_t i = size_t(c.frame.width) * 3; i < c.frame.Stride(); ++i) {
                    ASSERT_EQ(last[size_t(y) * c.frame.Stride() + i], 0) << "row padding " << y;
                }
            }
        }
        if (c.frame.bits == 32) {
            EXPECT_EQ(Shown(last, c.frame, 10, 10)[3], 0xFF);
        }
        ASSERT_EQ(chain->control->Stop(), S_OK);
    }
}

// While the camera cannot be reached, the status picture is drawn at the frame's size with
// its text scaled: at 1920 x 1080 the state line's box starts 4.5 times as far in and is
// 4.5 times as tall as at 320 x 240.
TEST_F(CameraSizesTest, StatusPicturesAtTheFrameSize) {
    const Layout l{1920, 1080, 24};
    ASSERT_EQ(SetFrame(l), S_OK);
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->PointAt("http://127.0.0.1:" + std::to_string(tstest::UnusedPort()) + "/"),
              S_OK);
    ASSERT_EQ(chain->control->Run(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return chain->recorder.Last().size() == l.Bytes(); }, 5000));
    const Frame frame = chain->recorder.Last();
    ASSERT_EQ(chain->control->Stop(), S_OK);
    const BYTE blue[3] = {255, 10, 10}, black[3] = {0, 0, 0};
    EXPECT_EQ(Diff(Shown(frame, l, 1900, 1060), blue), 0);
    EXPECT_EQ(Diff(Shown(frame, l, 60, 200), blue), 0) << "left of the scaled box";
    // The box of the state line: from (90, 90), about 4.5 x 30 pixels tall.
    int boxRows = 0;
    for (LONG y = 80; y < 300; ++y)
        if (Diff(Shown(frame, l, 95, y), black) == 0) ++boxRows;
    EXPECT_GE(boxRows, 110);
    EXPECT_LE(boxRows, 160);
    // Its text is there: white pixels inside the box.
    int white = 0;
    for (LONG y = 90; y < 230; ++y)
        for (LONG x = 90; x < 900; ++x)
            if (Shown(frame, l, x, y)[0] == 255 && Shown(frame, l, x, y)[2] == 255) ++white;
    EXPECT_GT(white, 2000);
}

// A format set while the graph is stopped reconnects the pin; the next run delivers the new
// size, the run before it the old one.
TEST_F(CameraSizesTest, FormatChangeWhileStoppedTakesEffectAtTheNextRun) {
    const auto jpeg = tstest::FfmpegJpeg(1280, 720);
    ASSERT_FALSE(jpeg.empty());
    LoopbackCamera camera(jpeg);
    ASSERT_EQ(chain->Build(), S_OK);
    ASSERT_EQ(chain->PointAt(camera.Url()), S_OK);
    const Layout small{320, 240, 24}, large{1280, 720, 32};
    ExpectConnectedAt(small);
    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil(
        [&] { return ShowsReference(chain->recorder.Last(), small, 0, 30, 320, 180); }, 5000));
    ASSERT_EQ(chain->control->Stop(), S_OK);

    ASSERT_EQ(SetFrame(large), S_OK);
    ExpectConnectedAt(large);
    chain->recorder.Clear();
    ASSERT_EQ(chain->control->Run(), S_OK);
    EXPECT_TRUE(WaitUntil(
        [&] { return ShowsReference(chain->recorder.Last(), large, 0, 0, 1280, 720); }, 5000));
    ASSERT_EQ(chain->control->Stop(), S_OK);
    for (const tstest::Grabbed& g : chain->recorder.Snapshot())
        ASSERT_EQ(g.length, LONG(large.Bytes())) << "no sample of the old size";
}

}  // namespace
