// FrameBitmap: a grabbed RGB24 frame of any size turned upright into the encoder's BGRA bitmap,
// every pixel with its colour and an opaque fourth byte; short frames and bad sizes refused.
#include <gtest/gtest.h>
#include <tshost/frame_bitmap.h>

#include <vector>

#include "host_library_fixture.h"

using hostlibtest::Pixel;
using TsHost::FrameBitmap;

TEST(FrameBitmap, TurnsTheBottomUpFrameUprightAndRefusesAShortOne) {
    // Memory row 0 is the picture's bottom row: blue, with one green pixel at its left end; the
    // rest is red.
    std::vector<BYTE> frame(FrameBitmap::kRgb24Bytes);
    for (size_t i = 0; i < frame.size(); i += 3) {
        const bool bottom = i < size_t(FrameBitmap::kWidth) * 3;
        frame[i] = bottom ? 255 : 0;
        frame[i + 1] = 0;
        frame[i + 2] = bottom ? 0 : 255;
    }
    frame[0] = 0;
    frame[1] = 255;
    FrameBitmap bitmap;
    ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
    const BYTE* top = Pixel(bitmap, 5, 0);
    const BYTE* bottom = Pixel(bitmap, 5, FrameBitmap::kHeight - 1);
    const BYTE* corner = Pixel(bitmap, 0, FrameBitmap::kHeight - 1);
    EXPECT_EQ((std::vector<int>{top[0], top[1], top[2], top[3]}),
              (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ((std::vector<int>{bottom[0], bottom[1], bottom[2]}), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(bitmap.Bitmap().GetWidth(), 320u);
    EXPECT_EQ(bitmap.Bitmap().GetPixelFormat(), Gdiplus::PixelFormat32bppRGB);

    // A short frame or none changes nothing.
    std::vector<BYTE> other(FrameBitmap::kRgb24Bytes - 1, 0x40);
    EXPECT_FALSE(bitmap.Load(other.data(), other.size()));
    EXPECT_FALSE(bitmap.Load(nullptr, FrameBitmap::kRgb24Bytes));
    EXPECT_EQ(Pixel(bitmap, 5, 0)[2], 255);
}

TEST(FrameBitmap, EveryPixelKeepsItsColourAndGetsAnOpaqueFourthByte) {
    // Each pixel of the frame its own colour, so a byte taken from a neighbour shows.
    std::vector<BYTE> frame(FrameBitmap::kRgb24Bytes);
    auto colour = [](int x, int row, int c) { return BYTE(x * 3 + row * 7 + c * 101); };
    for (int row = 0; row < FrameBitmap::kHeight; ++row)
        for (int x = 0; x < FrameBitmap::kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                frame[(size_t(row) * FrameBitmap::kWidth + x) * 3 + c] = colour(x, row, c);
    FrameBitmap bitmap;
    ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
    int wrong = 0;
    for (int y = 0; y < FrameBitmap::kHeight; ++y)
        for (int x = 0; x < FrameBitmap::kWidth; ++x) {
            const BYTE* p = Pixel(bitmap, x, y);
            const int row = FrameBitmap::kHeight - 1 - y;  // memory row of display row y
            for (int c = 0; c < 3; ++c) wrong += p[c] != colour(x, row, c);
            wrong += p[3] != 0xFF;
        }
    EXPECT_EQ(wrong, 0);
}

// A width whose RGB24 rows need padding: the padding is skipped, every pixel lands upright.
TEST(FrameBitmap, OtherSizesReadPaddedRowsAndRefuseBadSizes) {
    FrameBitmap bitmap(322, 3);
    ASSERT_EQ(bitmap.Width(), 322);
    ASSERT_EQ(bitmap.Height(), 3);
    const size_t stride = FrameBitmap::Rgb24Stride(322);
    ASSERT_EQ(stride, 968u);
    ASSERT_EQ(bitmap.Rgb24Bytes(), 968u * 3);
    std::vector<BYTE> frame(bitmap.Rgb24Bytes(), 0xEE);  // padding stays 0xEE
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 322; ++x) {
            BYTE* p = &frame[size_t(row) * stride + size_t(x) * 3];
            p[0] = BYTE(x);
            p[1] = BYTE(x >> 8);
            p[2] = BYTE(row * 50);
        }
    EXPECT_FALSE(bitmap.Load(frame.data(), frame.size() - 1));
    ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
    for (int y = 0; y < 3; ++y)
        for (int x : {0, 1, 3, 4, 319, 320, 321}) {
            const BYTE* p = bitmap.Pixels() + (size_t(y) * 322 + size_t(x)) * 4;
            EXPECT_EQ((std::vector<int>{p[0], p[1], p[2], p[3]}),
                      (std::vector<int>{x & 0xFF, x >> 8, (2 - y) * 50, 255}))
                << x << "," << y;
        }
    EXPECT_FALSE(bitmap.Resize(0, 10));
    EXPECT_FALSE(bitmap.Resize(8193, 10));
    EXPECT_EQ(bitmap.Width(), 322) << "kept";
    ASSERT_TRUE(bitmap.Resize(1920, 1080));
    EXPECT_EQ(bitmap.Bitmap().GetLastStatus(), Gdiplus::Ok);
    EXPECT_EQ(bitmap.Rgb24Bytes(), size_t(1920) * 1080 * 3);
    FrameBitmap fallback(-1, 5);
    EXPECT_EQ(fallback.Width(), 320);
    EXPECT_EQ(fallback.Height(), 240);
}
