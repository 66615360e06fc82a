// Flat bitmap calls: creation over scan0 or a DIB, cloning, locking, rotate-flip, queries.
#include <new>

#include "bitmap_object.h"
#include "pixel_format.h"
#include "startup.h"
#include "tsgdiplus/flat.h"

namespace tsgdip {

// Puts the flat bitmap calls on top of Surface, which does the pixel work. Creation and cloning
// first obtain a Surface, then NewBitmap wraps it in a heap object whose pointer is the caller's
// GpBitmap until GdipDisposeImage deletes it. The other calls reach the surface again through
// AsBitmap. Apart from disposal, the Gdip calls refuse to work until the library is started, and
// those that return a bitmap null the output first, so a failure leaves no stale pointer.
Status NewBitmap(std::shared_ptr<Surface> surface, GpBitmap** bitmap) {
    auto* object = new (std::nothrow) BitmapObject;
    if (!object) return Gdiplus::OutOfMemory;
    object->surface = std::move(surface);
    *bitmap = object;
    return Gdiplus::Ok;
}

namespace {

// The DIB's pixel format from its bit count and, for BI_BITFIELDS, the masks behind the header.
PixelFormat DibFormat(const BITMAPINFO* info) {
    const BITMAPINFOHEADER& h = info->bmiHeader;
    // Without masks, the bit count alone fixes the layout, and 16 bits means 5-5-5. Other depths,
    // palette formats among them, yield 0, which the caller rejects.
    if (h.biCompression == BI_RGB) {
        switch (h.biBitCount) {
            case 16:
                return Gdiplus::PixelFormat16bppRGB555;
            case 24:
                return Gdiplus::PixelFormat24bppRGB;
            case 32:
                return Gdiplus::PixelFormat32bppRGB;
            default:
                return 0;
        }
    }
    if (h.biCompression != BI_BITFIELDS) return 0;
    // With BI_BITFIELDS the colour table holds three masks in the order red, green, blue.
    const auto* masks = reinterpret_cast<const DWORD*>(info->bmiColors);
    // Masks must match exactly. 0xF800, 0x07E0 and 0x001F cover 5, 6 and 5 bits; the next test's
    // 0x7C00, 0x03E0 and 0x001F cover 5 each.
    if (h.biBitCount == 16 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x001F)
        return Gdiplus::PixelFormat16bppRGB565;
    if (h.biBitCount == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x001F)
        return Gdiplus::PixelFormat16bppRGB555;
    if (h.biBitCount == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF)
        return Gdiplus::PixelFormat32bppRGB;
    return 0;
}

}  // namespace
}  // namespace tsgdip

namespace Gdiplus {

using tsgdip::AsBitmap;
using tsgdip::Surface;

Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap) {
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    std::shared_ptr<Surface> surface;
    // The stride matters only for caller-supplied pixels; Allocate is not given one.
    Status st = scan0 ? Surface::Wrap(width, height, stride, format, scan0, &surface)
                      : Surface::Allocate(width, height, format, &surface);
    if (st != Ok) return st;
    return tsgdip::NewBitmap(std::move(surface), bitmap);
}

Status GdipCreateBitmapFromGdiDib(const BITMAPINFO* gdiBitmapInfo, VOID* gdiBitmapData,
                                  GpBitmap** bitmap) {
    if (!bitmap) return InvalidParameter;
    *bitmap = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!gdiBitmapInfo || !gdiBitmapData) return InvalidParameter;
    const BITMAPINFOHEADER& h = gdiBitmapInfo->bmiHeader;
    const PixelFormat format = tsgdip::DibFormat(gdiBitmapInfo);
    // The sign of the height carries the row order, so only zero is refused. INT32_MIN is excluded
    // because negating it below would overflow.
    if (h.biSize < sizeof(BITMAPINFOHEADER) || h.biWidth <= 0 || h.biHeight == 0 ||
        h.biHeight == INT32_MIN || format == 0)
        return InvalidParameter;
    const INT height = h.biHeight > 0 ? h.biHeight : -h.biHeight;
    // A DIB header has no stride field, so it is worked out from the width and format; 0 means it
    // could not be.
    const INT stride = tsgdip::PaddedStride(h.biWidth, format);
    if (stride == 0) return InvalidParameter;
    // A positive height means the rows are stored bottom-up, so the surface starts at the last row
    // in memory and steps backwards. With height 3 and stride 12, the top row is at pixels + 24
    // and the next ones at + 12 and + 0. The ptrdiff_t cast keeps that product from overflowing an
    // int.
    BYTE* pixels = static_cast<BYTE*>(gdiBitmapData);
    std::shared_ptr<Surface> surface;
    // Bottom-up rows: the top row is the last in memory.
    Status st = h.biHeight > 0 ? Surface::Wrap(h.biWidth, height, -stride, format,
                                               pixels + ptrdiff_t(height - 1) * stride, &surface)
                               : Surface::Wrap(h.biWidth, height, stride, format, pixels, &surface);
    if (st != Ok) return st;
    return tsgdip::NewBitmap(std::move(surface), bitmap);
}

Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format,
                            GpBitmap* srcBitmap, GpBitmap** dstBitmap) {
    if (!dstBitmap) return InvalidParameter;
    *dstBitmap = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!srcBitmap) return InvalidParameter;
    const auto& src = AsBitmap(srcBitmap)->surface;
    // A source that is locked cannot be cloned until it is unlocked.
    if (src->Locked()) return WrongState;
    std::shared_ptr<Surface> clone;
    Status st = src->CloneArea(x, y, width, height, format, &clone);
    if (st != Ok) return st;
    return tsgdip::NewBitmap(std::move(clone), dstBitmap);
}

Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                          BitmapData* lockedBitmapData) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!bitmap) return InvalidParameter;
    // The lock state belongs to the surface, so the rectangle, flags and format are passed on
    // unchecked here.
    return AsBitmap(bitmap)->surface->Lock(rect, flags, format, lockedBitmapData);
}

Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedBitmapData) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!bitmap) return InvalidParameter;
    return AsBitmap(bitmap)->surface->Unlock(lockedBitmapData);
}

Status GdipImageRotateFlip(GpImage* image, RotateFlipType rfType) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!image) return InvalidParameter;
    // An image is taken to be a bitmap object, here and in the queries below.
    return AsBitmap(image)->surface->RotateFlip(rfType);
}

Status GdipGetImageWidth(GpImage* image, UINT* width) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    // Both pointers are tested before the write, so a failed query leaves the caller's variable as
    // it was.
    if (!image || !width) return InvalidParameter;
    *width = UINT(AsBitmap(image)->surface->Width());
    return Ok;
}

Status GdipGetImageHeight(GpImage* image, UINT* height) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!image || !height) return InvalidParameter;
    *height = UINT(AsBitmap(image)->surface->Height());
    return Ok;
}

Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!image || !format) return InvalidParameter;
    *format = AsBitmap(image)->surface->Format();
    return Ok;
}

Status GdipDisposeImage(GpImage* image) {
    // There is no startup check, so a bitmap can still be disposed of after shutdown.
    if (!image) return InvalidParameter;
    // Also drops the object's shared reference to its surface.
    delete AsBitmap(image);
    return Ok;
}

}  // namespace Gdiplus
