// Surface: allocation, locking with format conversion, flips and quarter turns, cloning.
#include "surface.h"

#include <climits>
#include <cstring>
#include <new>
#include <vector>

#include "pixel_format.h"

namespace tsgdip {

using namespace Gdiplus;

// Implements a bitmap's pixel storage, either owned or laid over caller memory, and the operations
// on it. Pixels are reached through Row, which multiplies by a signed stride, so top-down and
// bottom-up pictures share the same loops. Lock hands out the pixels themselves or a converted
// copy and records what it did; Unlock reads that record to decide whether to write back. Turning
// and flipping are refused while a lock is held. This function rounds rows up to 4 bytes: 5 pixels
// of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16 bytes.
INT PaddedStride(INT width, PixelFormat format) {
    const long long bits = (long long)width * GetPixelFormatSize(format);
    const long long stride = ((bits + 31) / 32) * 4;
    return stride > INT_MAX ? 0 : INT(stride);
}

namespace {

BYTE* AllocatePixels(INT stride, INT height, PixelMemory* own, bool zero = true) {
    return own->Allocate(size_t(stride) * size_t(height), zero) ? own->Get() : nullptr;
}

}  // namespace

Status Surface::Allocate(INT width, INT height, PixelFormat format, std::shared_ptr<Surface>* out,
                         bool zero) {
    out->reset();
    if (width <= 0 || height <= 0) return InvalidParameter;
    if (!IsStoredFormat(format)) return IsKnownFormat(format) ? NotImplemented : InvalidParameter;
    const INT stride = PaddedStride(width, format);
    // The width is positive here, so 0 can only mean that the stride overflowed an INT.
    if (stride == 0) return OutOfMemory;
    std::shared_ptr<Surface> s(new (std::nothrow) Surface);
    if (!s) return OutOfMemory;
    s->width_ = width;
    s->height_ = height;
    s->format_ = format;
    s->stride_ = stride;
    s->scan0_ = AllocatePixels(stride, height, &s->own_, zero);
    if (!s->scan0_) return OutOfMemory;
    *out = std::move(s);
    return Ok;
}

Status Surface::Wrap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                     std::shared_ptr<Surface>* out) {
    out->reset();
    if (width <= 0 || height <= 0 || !scan0) return InvalidParameter;
    if (!IsStoredFormat(format)) return IsKnownFormat(format) ? NotImplemented : InvalidParameter;
    const long long rowBytes = (long long)width * BytesPerPixel(format);
    // Widened before negating, because the lowest INT has no positive counterpart. A zero stride
    // fails the row length test below.
    const long long absStride = stride < 0 ? -(long long)stride : stride;
    if (absStride % 4 != 0 || absStride < rowBytes) return InvalidParameter;
    std::shared_ptr<Surface> s(new (std::nothrow) Surface);
    if (!s) return OutOfMemory;
    s->width_ = width;
    s->height_ = height;
    s->format_ = format;
    s->stride_ = stride;
    // own_ stays empty, so destroying the surface never frees the caller's pixels.
    s->scan0_ = scan0;
    *out = std::move(s);
    return Ok;
}

Status Surface::Lock(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data) {
    if (!data) return InvalidParameter;
    if (locked_) return WrongState;
    const Rect area = rect ? *rect : Rect(0, 0, width_, height_);
    // Subtracting from the surface size, rather than adding X and Width, keeps a huge X or Width
    // from overflowing the test.
    if (area.Width <= 0 || area.Height <= 0 || area.X < 0 || area.Y < 0 ||
        area.X > width_ - area.Width || area.Y > height_ - area.Height)
        return InvalidParameter;
    if ((flags & (ImageLockModeRead | ImageLockModeWrite)) == 0 ||
        (flags & ~UINT(ImageLockModeRead | ImageLockModeWrite | ImageLockModeUserInputBuf)))
        return InvalidParameter;
    if (!IsStoredFormat(format)) return IsKnownFormat(format) ? NotImplemented : InvalidParameter;

    const int bpp = BytesPerPixel(format);
    BYTE* scan0 = nullptr;
    INT stride = 0;
    bool converted = true;
    // A caller's buffer counts as converted even in the surface's own format, so pixels are copied
    // in and out; ConvertRow then reduces to a memcpy. Its stride may be negative and needs no
    // 4-byte multiple.
    if (flags & ImageLockModeUserInputBuf) {
        scan0 = static_cast<BYTE*>(data->Scan0);
        stride = data->Stride;
        const long long absStride = stride < 0 ? -(long long)stride : stride;
        if (!scan0 || absStride < (long long)area.Width * bpp) return InvalidParameter;
        lockBuffer_.Release();
    } else if (format == format_) {
        // Same format: the caller gets a pointer into the picture itself with the full surface
        // stride, so writes land at once and Unlock has nothing to copy.
        scan0 = Row(area.Y) + ptrdiff_t(area.X) * bpp;
        stride = stride_;
        converted = false;
    } else {
        stride = PaddedStride(area.Width, format);
        if (stride == 0) return OutOfMemory;
        // Zeroed because a write-only lock skips the read below, while Unlock copies the whole
        // area back, including pixels the caller never set.
        if (!lockBuffer_.Allocate(size_t(stride) * size_t(area.Height), true)) return OutOfMemory;
        scan0 = lockBuffer_.Get();
    }
    if (converted && (flags & ImageLockModeRead)) {
        const int sb = BytesPerPixel(format_);
        for (INT y = 0; y < area.Height; ++y)
            ConvertRow(Row(area.Y + y) + ptrdiff_t(area.X) * sb, format_,
                       scan0 + ptrdiff_t(y) * stride, format, area.Width);
    }
    // State is recorded only after every check and allocation has passed, so a failed Lock leaves
    // the surface unlocked.
    locked_ = true;
    lockRect_ = area;
    lockFlags_ = flags;
    lockFormat_ = format;
    lockScan0_ = scan0;
    lockStride_ = stride;
    lockConverted_ = converted;

    data->Width = UINT(area.Width);
    data->Height = UINT(area.Height);
    data->Stride = stride;
    data->PixelFormat = format;
    data->Scan0 = scan0;
    data->Reserved = 0;
    return Ok;
}

// Works from the values Lock saved; data is only tested for null, so changes the caller made to
// its fields have no effect.
Status Surface::Unlock(BitmapData* data) {
    if (!data) return InvalidParameter;
    if (!locked_) return WrongState;
    // Without the write flag, changes made in a converted buffer are dropped.
    if (lockConverted_ && (lockFlags_ & ImageLockModeWrite)) {
        const int db = BytesPerPixel(format_);
        for (INT y = 0; y < lockRect_.Height; ++y)
            ConvertRow(lockScan0_ + ptrdiff_t(y) * lockStride_, lockFormat_,
                       Row(lockRect_.Y + y) + ptrdiff_t(lockRect_.X) * db, format_,
                       lockRect_.Width);
    }
    locked_ = false;
    // Must follow the copy above, since lockScan0_ may point into this buffer.
    lockBuffer_.Release();
    lockScan0_ = nullptr;
    return Ok;
}

// Swaps rows from the outside inwards; the middle row of an odd height stays put. Only pixel bytes
// move, not the padding.
void Surface::FlipRows() {
    const size_t rowBytes = size_t(width_) * size_t(BytesPerPixel(format_));
    std::vector<BYTE> tmp(rowBytes);
    for (INT top = 0, bottom = height_ - 1; top < bottom; ++top, --bottom) {
        std::memcpy(tmp.data(), Row(top), rowBytes);
        std::memcpy(Row(top), Row(bottom), rowBytes);
        std::memcpy(Row(bottom), tmp.data(), rowBytes);
    }
}

void Surface::FlipColumns() {
    const int bpp = BytesPerPixel(format_);
    // Four bytes hold a pixel of the widest stored format.
    BYTE tmp[4];
    for (INT y = 0; y < height_; ++y) {
        BYTE* row = Row(y);
        for (INT l = 0, r = width_ - 1; l < r; ++l, --r) {
            std::memcpy(tmp, row + l * bpp, bpp);
            std::memcpy(row + l * bpp, row + r * bpp, bpp);
            std::memcpy(row + r * bpp, tmp, bpp);
        }
    }
}

// A clockwise quarter turn into new memory of the surface's own.
Status Surface::RotateQuarter() {
    // Width and height swap. In a picture 2 wide and 3 high, the pixel at x = 1, y = 0 lands in
    // column 3 - 1 - 0 = 2, row 1.
    const INT newWidth = height_, newHeight = width_;
    const INT newStride = PaddedStride(newWidth, format_);
    if (newStride == 0) return OutOfMemory;
    PixelMemory own;
    BYTE* pixels =
        AllocatePixels(newStride, newHeight, &own, newStride != newWidth * BytesPerPixel(format_));
    if (!pixels) return OutOfMemory;
    const int bpp = BytesPerPixel(format_);
    for (INT y = 0; y < height_; ++y) {
        const BYTE* src = Row(y);
        // Source row y becomes destination column newWidth - 1 - y.
        BYTE* dstColumn = pixels + ptrdiff_t(newWidth - 1 - y) * bpp;
        for (INT x = 0; x < width_; ++x)
            std::memcpy(dstColumn + ptrdiff_t(x) * newStride, src + ptrdiff_t(x) * bpp, bpp);
    }
    width_ = newWidth;
    height_ = newHeight;
    stride_ = newStride;
    // Only now may the old buffer go, as the loop above read from it. The fields change after the
    // last possible failure, so an error leaves the picture intact. A surface over caller memory
    // owns its pixels from here on, and the caller's memory no longer follows it.
    own_ = std::move(own);
    scan0_ = pixels;
    return Ok;
}

Status Surface::RotateFlip(RotateFlipType type) {
    if (locked_) return WrongState;
    if (int(type) < 0 || int(type) > 7) return InvalidParameter;
    // The low two bits count clockwise quarter turns and bit 2 asks for a horizontal flip applied
    // after them.
    const int quarters = int(type) & 3;
    const bool flipX = (int(type) & 4) != 0;
    if (quarters & 1) {
        Status st = RotateQuarter();
        if (st != Ok) return st;
    }
    // Two more quarter turns are a half turn: both flips.
    const bool half = quarters >= 2;
    if (half) FlipRows();
    // A half turn and a horizontal flip cancel out on the columns. Type 6 has both, so only the
    // rows are flipped; type 3 is one quarter turn plus both flips.
    if (half != flipX) FlipColumns();
    return Ok;
}

Status Surface::CloneArea(INT x, INT y, INT width, INT height, PixelFormat format,
                          std::shared_ptr<Surface>* out) const {
    out->reset();
    if (format == PixelFormatDontCare) format = format_;
    if (width <= 0 || height <= 0 || x < 0 || y < 0 || x > width_ - width || y > height_ - height)
        return InvalidParameter;
    // Every pixel is written below; only row padding needs zeroing.
    const bool padded = PaddedStride(width, format) != width * BytesPerPixel(format);
    std::shared_ptr<Surface> clone;
    Status st = Allocate(width, height, format, &clone, padded);
    if (st != Ok) return st;
    const int sb = BytesPerPixel(format_);
    // Row hides the source's direction, so the clone is stored top-down even when this surface has
    // a negative stride.
    for (INT row = 0; row < height; ++row)
        ConvertRow(Row(y + row) + ptrdiff_t(x) * sb, format_, clone->Row(row), format, width);
    *out = std::move(clone);
    return Ok;
}

}  // namespace tsgdip
