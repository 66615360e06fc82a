// Graphics contexts: rectangle fills (coverage, blending, clipping, every stored format) and
// scaled image drawing.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gdiplus_fixture.h"

using namespace Gdiplus;

namespace {

class GdipGraphicsTest : public tstest::GdiplusTest {
  protected:
    // A bitmap over a buffer with guard bytes before and after, filled with 0x11.
    GpBitmap* Guarded(INT width, INT height, PixelFormat format) {
        stride_ = ((width * INT(GetPixelFormatSize(format)) / 8) + 3) & ~3;
        memory_.assign(size_t(stride_) * height + 2 * kGuard, 0x11);
        GpBitmap* bitmap = nullptr;
        EXPECT_EQ(GdipCreateBitmapFromScan0(width, height, stride_, format, memory_.data() + kGuard,
                                            &bitmap),
                  Ok);
        return bitmap;
    }
    bool GuardsIntact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (memory_[i] != 0x11 || memory_[memory_.size() - 1 - i] != 0x11) return false;
        return true;
    }
    void Fill(GpBitmap* bitmap, ARGB color, REAL x, REAL y, REAL w, REAL h) {
        GpGraphics* g = nullptr;
        ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &g), Ok);
        GpSolidFill* brush = nullptr;
        ASSERT_EQ(GdipCreateSolidFill(color, &brush), Ok);
        EXPECT_EQ(GdipFillRectangle(g, brush, x, y, w, h), Ok);
        GdipDeleteBrush(brush);
        GdipDeleteGraphics(g);
    }
    static constexpr size_t kGuard = 64;
    std::vector<BYTE> memory_;
    INT stride_ = 0;
};

}  // namespace

TEST_F(GdipGraphicsTest, FillCoversPixelCentresAndClips) {
    GpBitmap* bitmap = Guarded(10, 6, PixelFormat24bppRGB);
    Fill(bitmap, 0xFF000000, 0, 0, 10, 6);
    // Pixel centres at i + 0.5: x in [1.6, 4.4) covers columns 2 and 3, y in [1.5, 3.4) rows 1
    // and 2.
    Fill(bitmap, 0xFFFFFFFF, 1.6f, 1.5f, 2.8f, 1.9f);
    // Far outside in every direction: clipped, nothing else touched.
    Fill(bitmap, 0xFF00FF00, -100, -100, 105, 101);  // covers (0..4, 0)
    Fill(bitmap, 0xFF0000FF, 8, 4, 1e6f, 1e6f);      // covers (8..9, 4..5)
    const tstest::Pixels24 px = tstest::Read24(bitmap);
    EXPECT_EQ(px.At(1, 1)[0], 0);
    EXPECT_EQ(px.At(2, 1)[0], 0xFF);
    EXPECT_EQ(px.At(3, 1)[0], 0xFF);
    EXPECT_EQ(px.At(4, 1)[0], 0);
    EXPECT_EQ(px.At(2, 2)[0], 0xFF);
    EXPECT_EQ(px.At(2, 3)[0], 0);
    EXPECT_EQ(px.At(4, 0)[1], 0xFF);
    EXPECT_EQ(px.At(5, 0)[1], 0);
    EXPECT_EQ(px.At(9, 5)[0], 0xFF);
    EXPECT_EQ(px.At(7, 5)[0], 0);
    EXPECT_TRUE(GuardsIntact());
    GdipDisposeImage(bitmap);
}

// Translucent fills blend source-over; alpha 0 leaves the pixels alone; every stored format.
TEST_F(GdipGraphicsTest, FillBlendsInEveryFormat) {
    struct {
        PixelFormat format;
        int tolerance;  // quantisation of the format
    } cases[] = {{PixelFormat24bppRGB, 1},
                 {PixelFormat32bppRGB, 1},
                 {PixelFormat32bppARGB, 1},
                 {PixelFormat16bppRGB555, 8},
                 {PixelFormat16bppRGB565, 8}};
    for (const auto& c : cases) {
        GpBitmap* bitmap = Guarded(4, 4, c.format);
        Fill(bitmap, 0xFF0000FF, 0, 0, 4, 4);  // opaque blue
        Fill(bitmap, 0x80FF0000, 0, 0, 2, 4);  // half red over the left half
        Fill(bitmap, 0x00FFFFFF, 0, 0, 4, 4);  // nothing
        const tstest::Pixels24 px = tstest::Read24(bitmap);
        const BYTE left[3] = {127, 0, 128}, right[3] = {255, 0, 0};
        EXPECT_LE(tstest::Diff(px.At(0, 0), left), c.tolerance) << std::hex << c.format;
        EXPECT_LE(tstest::Diff(px.At(3, 3), right), c.tolerance) << std::hex << c.format;
        EXPECT_TRUE(GuardsIntact());
        GdipDisposeImage(bitmap);
    }
    // On a transparent ARGB picture a translucent fill leaves its own colour and alpha.
    GpBitmap* argb = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 2, 0, PixelFormat32bppARGB, nullptr, &argb), Ok);
    Fill(argb, 0x80FF0000, 0, 0, 2, 2);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(argb, nullptr, ImageLockModeRead, PixelFormat32bppARGB, &data),
              Ok);
    const BYTE* p = static_cast<const BYTE*>(data.Scan0);
    EXPECT_EQ(p[2], 0xFF);
    EXPECT_EQ(p[3], 0x80);
    GdipBitmapUnlockBits(argb, &data);
    GdipDisposeImage(argb);
}

TEST_F(GdipGraphicsTest, ContextKeepsPixelsAndRefusesLockedBitmap) {
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat24bppRGB, nullptr, &bitmap), Ok);
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &g), Ok);
    GpSolidFill* brush = nullptr;
    ASSERT_EQ(GdipCreateSolidFill(0xFFFFFFFF, &brush), Ok);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
              Ok);
    EXPECT_EQ(GdipFillRectangleI(g, brush, 0, 0, 4, 4), WrongState);
    GdipBitmapUnlockBits(bitmap, &data);
    GdipDisposeImage(bitmap);
    // The context still owns the pixels it draws on.
    EXPECT_EQ(GdipFillRectangleI(g, brush, 0, 0, 4, 4), Ok);
    EXPECT_EQ(GdipGraphicsClear(g, 0xFF000000), Ok);
    ARGB colour = 0;
    EXPECT_EQ(GdipGetSolidFillColor(brush, &colour), Ok);
    EXPECT_EQ(colour, 0xFFFFFFFFu);
    GdipDeleteBrush(brush);
    GdipDeleteGraphics(g);
}

TEST_F(GdipGraphicsTest, DrawImageScalesBilinearAndClips) {
    // 2x1 source: black, white.
    BYTE src[8] = {0, 0, 0, 255, 255, 255, 0, 0};
    GpBitmap* source = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 1, 8, PixelFormat24bppRGB, src, &source), Ok);
    GpBitmap* bitmap = Guarded(8, 3, PixelFormat32bppRGB);
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &g), Ok);
    ASSERT_EQ(GdipDrawImageRectI(g, source, 0, 0, 8, 2), Ok);
    // Same size: an exact copy, here partly off the right edge.
    ASSERT_EQ(GdipDrawImageRectI(g, source, 7, 2, 2, 1), Ok);
    const tstest::Pixels24 px = tstest::Read24(bitmap);
    // Destination centres map to source x = (i + 0.5) / 4 - 0.5: clamped at the ends, a
    // ramp in between.
    EXPECT_EQ(px.At(0, 0)[0], 0);
    EXPECT_EQ(px.At(1, 0)[0], 0);
    EXPECT_NEAR(px.At(3, 1)[0], 96, 1);   // 0.375
    EXPECT_NEAR(px.At(4, 1)[0], 159, 1);  // 0.625
    EXPECT_EQ(px.At(7, 0)[0], 255);
    EXPECT_EQ(px.At(7, 2)[0], 0);
    EXPECT_EQ(px.At(6, 2)[0], 0x11);  // untouched
    EXPECT_TRUE(GuardsIntact());
    EXPECT_EQ(GdipDrawImageRectI(g, bitmap, 0, 0, 1, 1), InvalidParameter);  // onto itself
    GdipDeleteGraphics(g);
    GdipDisposeImage(bitmap);
    GdipDisposeImage(source);
}

// Area resampling: shrinking averages the covered source pixels (fractions at the edges of a
// non-integer step), enlarging blends as bilinear does, in 24 and 32 bits, clipped to the
// bitmap; other formats are drawn as GdipDrawImageRectI draws them.
TEST_F(GdipGraphicsTest, DrawImageAreaAveragesWhenShrinking) {
    // 6x2 source, columns 0, 60, 120, 180, 240, 255 (grey), the same in both rows.
    const BYTE levels[6] = {0, 60, 120, 180, 240, 255};
    for (PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppRGB}) {
        SCOPED_TRACE(format == PixelFormat24bppRGB ? "24 bits" : "32 bits");
        const int bpp = format == PixelFormat24bppRGB ? 3 : 4;
        std::vector<BYTE> src(size_t(24) * 2, 0);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 6; ++x)
                for (int c = 0; c < bpp; ++c) src[size_t(y) * 24 + size_t(x) * bpp + c] = levels[x];
        GpBitmap* source = nullptr;
        ASSERT_EQ(GdipCreateBitmapFromScan0(6, 2, 24, format, src.data(), &source), Ok);
        GpBitmap* bitmap = Guarded(6, 3, format);
        GpGraphics* g = nullptr;
        ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &g), Ok);
        // Row 0: 6 -> 3 columns, pairs averaged. Row 1: 6 -> 4, a step of 1.5 pixels.
        ASSERT_EQ(TsGdipDrawImageRectAreaI(g, source, 0, 0, 3, 1), Ok);
        ASSERT_EQ(TsGdipDrawImageRectAreaI(g, source, 0, 1, 4, 1), Ok);
        // Row 2: 6 -> 2 columns from x = 5: one column inside the bitmap, the rest clipped.
        ASSERT_EQ(TsGdipDrawImageRectAreaI(g, source, 5, 2, 2, 1), Ok);
        const tstest::Pixels24 px = tstest::Read24(bitmap);
        EXPECT_EQ(px.At(0, 0)[1], 30);
        EXPECT_EQ(px.At(1, 0)[1], 150);
        EXPECT_EQ(px.At(2, 0)[1], 248);  // (240 + 255) / 2, rounded
        EXPECT_EQ(px.At(3, 0)[1], 0x11) << "untouched";
        EXPECT_EQ(px.At(0, 1)[1], 20);   // (0 + 60 + 120 / 2) / 1.5
        EXPECT_EQ(px.At(1, 1)[1], 100);  // (60 / 2 + 120) / 1.5
        EXPECT_EQ(px.At(3, 1)[1], 250);  // (240 / 2 + 255) / 1.5
        EXPECT_EQ(px.At(5, 2)[1], 60);   // (0 + 60 + 120) / 3
        EXPECT_EQ(px.At(4, 2)[1], 0x11) << "left of the rectangle";
        EXPECT_TRUE(GuardsIntact());
        GdipDeleteGraphics(g);
        GdipDisposeImage(bitmap);
        GdipDisposeImage(source);
    }

    // Enlarging 2 -> 8: the same ramp as the bilinear drawing.
    BYTE two[8] = {0, 0, 0, 255, 255, 255, 0, 0};
    GpBitmap* source = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(2, 1, 8, PixelFormat24bppRGB, two, &source), Ok);
    GpBitmap* bitmap = Guarded(8, 1, PixelFormat24bppRGB);
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &g), Ok);
    ASSERT_EQ(TsGdipDrawImageRectAreaI(g, source, 0, 0, 8, 1), Ok);
    tstest::Pixels24 px = tstest::Read24(bitmap);
    EXPECT_EQ(px.At(1, 0)[0], 0);
    EXPECT_NEAR(px.At(3, 0)[0], 96, 1);
    EXPECT_NEAR(px.At(4, 0)[0], 159, 1);
    EXPECT_EQ(px.At(7, 0)[0], 255);
    GdipDeleteGraphics(g);

    // Onto a 32-bit bitmap from a 24-bit one: the bilinear drawing's result.
    GpBitmap* other = Guarded(8, 1, PixelFormat32bppRGB);
    ASSERT_EQ(GdipGetImageGraphicsContext(other, &g), Ok);
    ASSERT_EQ(TsGdipDrawImageRectAreaI(g, source, 0, 0, 8, 1), Ok);
    px = tstest::Read24(other);
    EXPECT_NEAR(px.At(3, 0)[0], 96, 1);
    EXPECT_EQ(TsGdipDrawImageRectAreaI(g, other, 0, 0, 1, 1), InvalidParameter);  // onto itself
    GdipDeleteGraphics(g);
    GdipDisposeImage(other);
    GdipDisposeImage(bitmap);
    GdipDisposeImage(source);
}

// The area filter against a reference computed in floating point, on a picture of random
// pixels (so every channel and column differs): the ratios the camera's frames need after the
// decoder's DCT scaling (1.5, 1.6, 1.6875), one axis only, the same size, enlarging, a box
// clipped on every side, in 24 and 32 bits. Every channel within 1 of the reference.
TEST_F(GdipGraphicsTest, DrawImageAreaMatchesReference) {
    struct Case {
        INT sw, sh, x, y, dw, dh, bw, bh;  // source, destination box, bitmap
    } const cases[] = {
        {480, 270, 0, 30, 320, 180, 320, 240},  // 1080p at 1/4 into a letterboxed 320x240
        {512, 384, 0, 0, 320, 240, 320, 240},   // 1024x768 at 1/2
        {1080, 61, 0, 0, 640, 61, 640, 61},     // columns only, 1.6875
        {33, 90, 0, 0, 33, 60, 33, 60},         // rows only
        {40, 30, 0, 0, 40, 30, 40, 30},         // the same size
        {20, 15, 0, 0, 47, 31, 47, 31},         // enlarging
        {90, 70, -7, -5, 60, 45, 50, 38},       // clipped left, top, right and bottom
    };
    uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return BYTE(seed >> 24);
    };
    for (PixelFormat format : {PixelFormat24bppRGB, PixelFormat32bppRGB}) {
        const int bpp = format == PixelFormat24bppRGB ? 3 : 4;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << bpp * 8 << " bits, " << c.sw << "x" << c.sh << " -> "
                                            << c.dw << "x" << c.dh << " at " << c.x << "," << c.y);
            const INT srcStride = (c.sw * bpp + 3) & ~3;
            std::vector<BYTE> src(size_t(srcStride) * c.sh);
            for (BYTE& b : src) b = next();
            GpBitmap* source = nullptr;
            ASSERT_EQ(GdipCreateBitmapFromScan0(c.sw, c.sh, srcStride, format, src.data(), &source),
                      Ok);
            GpBitmap* bitmap = Guarded(c.bw, c.bh, format);
            GpGraphics* g = nullptr;
            ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &g), Ok);
            ASSERT_EQ(TsGdipDrawImageRectAreaI(g, source, c.x, c.y, c.dw, c.dh), Ok);
            GdipDeleteGraphics(g);
            EXPECT_TRUE(GuardsIntact());
            // Weights of destination pixel i over the source: the covered area when shrinking,
            // the two nearest centres when enlarging.
            const auto weights = [](INT srcLength, INT dstLength, INT i) {
                std::vector<std::pair<INT, double>> w;
                const double scale = double(srcLength) / dstLength;
                if (scale > 1) {
                    const double from = i * scale, to = (i + 1) * scale;
                    for (INT s = INT(from); s < srcLength && s < to; ++s)
                        w.push_back(
                            {s, (std::min(to, s + 1.0) - std::max(from, double(s))) / scale});
                } else {
                    const double f = std::clamp((i + 0.5) * scale - 0.5, 0.0, srcLength - 1.0);
                    const INT s = INT(f);
                    w.push_back({s, 1 - (f - s)});
                    if (s + 1 < srcLength) w.push_back({s + 1, f - s});
                }
                return w;
            };
            int worst = 0;
            for (INT y = std::max(0, c.y); y < std::min(c.bh, c.y + c.dh); ++y) {
                const auto wy = weights(c.sh, c.dh, y - c.y);
                for (INT x = std::max(0, c.x); x < std::min(c.bw, c.x + c.dw); ++x) {
                    const auto wx = weights(c.sw, c.dw, x - c.x);
                    for (int ch = 0; ch < 3; ++ch) {
                        double v = 0;
                        for (const auto& [sy, a] : wy)
                            for (const auto& [sx, b] : wx)
                                v += a * b * src[size_t(sy) * srcStride + size_t(sx) * bpp + ch];
                        const BYTE got =
                            memory_[kGuard + size_t(y) * stride_ + size_t(x) * bpp + ch];
                        worst = std::max(worst, std::abs(int(got) - int(std::lround(v))));
                    }
                    if (bpp == 4) {
                        EXPECT_EQ(memory_[kGuard + size_t(y) * stride_ + size_t(x) * 4 + 3], 0xFF);
                    }
                }
            }
            EXPECT_LE(worst, 1);
            // Outside the box nothing was written.
            if (c.y > 0) {
                EXPECT_EQ(memory_[kGuard], 0x11);
            }
            GdipDisposeImage(bitmap);
            GdipDisposeImage(source);
        }
    }
}
