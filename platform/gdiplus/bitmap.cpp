// Bitmap wrapper over the flat API.
#include "tsgdiplus/bitmap.h"

#include <utility>

namespace Gdiplus {

namespace {

// Wraps a GpBitmap in a movable object that owns both the handle and a GDI+ startup token. Each
// constructor obtains the token before it creates or adopts the bitmap, and leaves the outcome in
// status_. Release gives both back and is shared by the destructor and move assignment.
ULONG_PTR StartOwnToken(Status* status) {
    GdiplusStartupInput input;
    ULONG_PTR token = 0;
    *status = GdiplusStartup(&token, &input, nullptr);
    return token;
}

}  // namespace

Bitmap::Bitmap(INT width, INT height, Gdiplus::PixelFormat format) {
    token_ = StartOwnToken(&status_);
    // The stride of 0 is not used, because a null scan0 makes the flat call allocate the pixels.
    if (status_ == Ok)
        status_ = GdipCreateBitmapFromScan0(width, height, 0, format, nullptr, &bitmap_);
}

Bitmap::Bitmap(INT width, INT height, INT stride, Gdiplus::PixelFormat format, BYTE* scan0) {
    token_ = StartOwnToken(&status_);
    if (status_ == Ok) {
        // A null scan0 would silently give the bitmap memory of its own; that is not what the
        // caller asked for.
        status_ = scan0 ? GdipCreateBitmapFromScan0(width, height, stride, format, scan0, &bitmap_)
                        : InvalidParameter;
    }
}

Bitmap::Bitmap(GpBitmap* bitmap) {
    token_ = StartOwnToken(&status_);
    // Takes ownership even if startup failed, so the destructor still disposes of the handle.
    bitmap_ = bitmap;
    if (status_ == Ok && !bitmap_) status_ = InvalidParameter;
}

Bitmap::~Bitmap() {
    Release();
}

// The source keeps its status but loses handle and token, so its destructor has nothing to
// release.
Bitmap::Bitmap(Bitmap&& other) noexcept
    : token_(std::exchange(other.token_, 0)),
      bitmap_(std::exchange(other.bitmap_, nullptr)),
      status_(other.status_) {}

Bitmap& Bitmap::operator=(Bitmap&& other) noexcept {
    // Moving onto itself would otherwise dispose of the very bitmap being moved.
    if (this != &other) {
        Release();
        token_ = std::exchange(other.token_, 0);
        bitmap_ = std::exchange(other.bitmap_, nullptr);
        status_ = other.status_;
    }
    return *this;
}

void Bitmap::Release() {
    // The image goes before the token that was taken out for it.
    if (bitmap_) GdipDisposeImage(std::exchange(bitmap_, nullptr));
    if (token_) GdiplusShutdown(std::exchange(token_, 0));
}

UINT Bitmap::GetWidth() const {
    // Stays 0 without a bitmap; status_ is not touched.
    UINT width = 0;
    if (bitmap_) GdipGetImageWidth(bitmap_, &width);
    return width;
}

UINT Bitmap::GetHeight() const {
    UINT height = 0;
    if (bitmap_) GdipGetImageHeight(bitmap_, &height);
    return height;
}

Gdiplus::PixelFormat Bitmap::GetPixelFormat() const {
    Gdiplus::PixelFormat format = PixelFormatUndefined;
    if (bitmap_) GdipGetImagePixelFormat(bitmap_, &format);
    return format;
}

Status Bitmap::RotateFlip(RotateFlipType type) {
    // Each operation overwrites status_, so it holds the latest result, not the first failure.
    if (!bitmap_) return status_ = InvalidParameter;
    return status_ = GdipImageRotateFlip(bitmap_, type);
}

Status Bitmap::LockBits(const Rect* rect, UINT flags, Gdiplus::PixelFormat format,
                        BitmapData* data) {
    if (!bitmap_) return status_ = InvalidParameter;
    return status_ = GdipBitmapLockBits(bitmap_, rect, flags, format, data);
}

Status Bitmap::UnlockBits(BitmapData* data) {
    if (!bitmap_) return status_ = InvalidParameter;
    return status_ = GdipBitmapUnlockBits(bitmap_, data);
}

}  // namespace Gdiplus
