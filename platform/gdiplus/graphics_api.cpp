// Flat graphics and brush calls: contexts, clear, solid fills, rectangles, scaled images.
#include <cmath>
#include <new>

#include "bitmap_object.h"
#include "brush.h"
#include "graphics.h"
#include "pixel_format.h"
#include "resample.h"
#include "startup.h"
#include "tsgdiplus/flat.h"

namespace tsgdip {
namespace {

// Pixel index of the first pixel whose centre is at or right of v, kept inside INT.
INT CentreIndex(double v) {
    // Pixel i has its centre at i + 0.5, so the answer is the smallest i with i + 0.5 >= v: 2.5
    // gives 2, 2.6 gives 3.
    const double c = std::ceil(v - 0.5);
    // Clamped while still a double, because converting a value outside INT's range is undefined.
    if (c < -1e9) return -1000000000;
    if (c > 1e9) return 1000000000;
    return INT(c);
}

}  // namespace
}  // namespace tsgdip

namespace Gdiplus {

using tsgdip::AsBitmap;
using tsgdip::AsSolidFill;
using tsgdip::PixelBox;

Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics) {
    // The output pointer is checked first so that it can be nulled before any later failure
    // returns.
    if (!graphics) return InvalidParameter;
    *graphics = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!image) return InvalidParameter;
    auto* g = new (std::nothrow) GpGraphics;
    if (!g) return OutOfMemory;
    // Shares the surface instead of copying pixels, so drawing shows up in the image, and a lock
    // taken on that surface is seen by the drawing calls.
    g->surface = AsBitmap(image)->surface;
    *graphics = g;
    return Ok;
}

Status GdipDeleteGraphics(GpGraphics* graphics) {
    // No start-up check here, so a context can still be freed after the last shutdown.
    if (!graphics) return InvalidParameter;
    delete graphics;
    return Ok;
}

Status GdipGraphicsClear(GpGraphics* graphics, ARGB color) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!graphics) return InvalidParameter;
    tsgdip::Surface& s = *graphics->surface;
    if (s.Locked()) return WrongState;
    BYTE pixel[4];
    // The colour is encoded once in the surface's format and its bytes are then repeated; four
    // bytes hold the widest supported pixel.
    tsgdip::WritePixel(pixel, s.Format(), color);
    const int bpp = tsgdip::BytesPerPixel(s.Format());
    for (INT y = 0; y < s.Height(); ++y) {
        // The pointer is fetched anew for each row, since rows may be padded or run bottom-up.
        BYTE* p = s.Row(y);
        for (INT x = 0; x < s.Width(); ++x, p += bpp)
            for (int i = 0; i < bpp; ++i) p[i] = pixel[i];
    }
    return Ok;
}

Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush) {
    if (!brush) return InvalidParameter;
    *brush = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    auto* b = new (std::nothrow) tsgdip::SolidFillObject;
    if (!b) return OutOfMemory;
    b->color = color;
    *brush = b;
    return Ok;
}

Status GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!brush || !color) return InvalidParameter;
    *color = AsSolidFill(brush)->color;
    return Ok;
}

Status GdipDeleteBrush(GpBrush* brush) {
    if (!brush) return InvalidParameter;
    // Brushes are created as SolidFillObject, so the delete goes through that type and not the
    // base handle.
    delete AsSolidFill(brush);
    return Ok;
}

Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width,
                         REAL height) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    // NaN is refused up front: it would compare false in the size test below and reach the integer
    // conversion.
    if (!graphics || !brush || std::isnan(x) || std::isnan(y) || std::isnan(width) ||
        std::isnan(height))
        return InvalidParameter;
    tsgdip::Surface& s = *graphics->surface;
    if (s.Locked()) return WrongState;
    if (width <= 0 || height <= 0) return Ok;
    // Both edges use the same rounding with an exclusive right and bottom, so rectangles sharing
    // an edge neither overlap nor leave a gap. With x = 0.6, width 1 covers pixel 1 only (edges 1
    // and 2), while width 0.5 gives edges 1 and 1 and covers nothing.
    const PixelBox box{tsgdip::CentreIndex(x), tsgdip::CentreIndex(y),
                       tsgdip::CentreIndex(double(x) + width),
                       tsgdip::CentreIndex(double(y) + height)};
    tsgdip::FillBox(s, box, AsSolidFill(brush)->color);
    return Ok;
}

Status GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width,
                          INT height) {
    // Whole coordinates keep their pixels under the centre rule: x = 3, width = 2 gives edges 3
    // and 5, pixels 3 and 4.
    return GdipFillRectangle(graphics, brush, REAL(x), REAL(y), REAL(width), REAL(height));
}

Status GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width,
                          INT height) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!graphics || !image) return InvalidParameter;
    tsgdip::Surface& dst = *graphics->surface;
    const tsgdip::Surface& src = *AsBitmap(image)->surface;
    if (dst.Locked() || src.Locked()) return WrongState;
    // Compares surfaces, not handles, so an image drawn through its own context is refused.
    if (&dst == &src) return InvalidParameter;
    if (width <= 0 || height <= 0) return Ok;
    // Summed in 64 bits and capped: x = 2147483600 with width 100 would overflow INT, and ends at
    // 2147483647 instead.
    const PixelBox box{x, y, INT(std::min<long long>((long long)x + width, INT32_MAX)),
                       INT(std::min<long long>((long long)y + height, INT32_MAX))};
    tsgdip::DrawScaled(dst, src, box);
    return Ok;
}

Status TsGdipDrawImageRectAreaI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width,
                                INT height) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!graphics || !image) return InvalidParameter;
    tsgdip::Surface& dst = *graphics->surface;
    const tsgdip::Surface& src = *AsBitmap(image)->surface;
    // Decided before the lock and size checks because the fallback makes those itself.
    if (!tsgdip::CanResample(dst, src))
        return GdipDrawImageRectI(graphics, image, x, y, width, height);
    if (dst.Locked() || src.Locked()) return WrongState;
    if (&dst == &src) return InvalidParameter;
    if (width <= 0 || height <= 0) return Ok;
    const PixelBox box{x, y, INT(std::min<long long>((long long)x + width, INT32_MAX)),
                       INT(std::min<long long>((long long)y + height, INT32_MAX))};
    // Unlike the bilinear path, this one can fail after the checks, and a false result is reported
    // as OutOfMemory.
    return tsgdip::Resample(dst, src, box) ? Ok : OutOfMemory;
}

}  // namespace Gdiplus
