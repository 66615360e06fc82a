// Surface: the pixel memory of one bitmap (its own or the caller's) with its size, format,
// row stride and lock state.
#pragma once

#include <memory>

#include "pixel_memory.h"
#include "tsgdiplus/types.h"

namespace tsgdip {

using Gdiplus::BitmapData;
using Gdiplus::PixelFormat;
using Gdiplus::Rect;
using Gdiplus::Status;

// Shared by the bitmap handle and the graphics contexts drawing on it, so that a context never
// outlives the pixels it writes. Not thread-safe: one thread at a time per surface.
class Surface {
  public:
    // A picture in memory of its own, rows padded to 4 bytes, zeroed unless the caller is
    // about to write every byte itself (zero false). OutOfMemory when the memory cannot be had
    // or the size overflows; InvalidParameter for a non-positive size; NotImplemented for a
    // format that is not stored.
    static Status Allocate(INT width, INT height, PixelFormat format, std::shared_ptr<Surface>* out,
                           bool zero = true);
    // A picture over caller memory that must outlive the surface. stride may be negative
    // (bottom-up rows); scan0 is the top row.
    static Status Wrap(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                       std::shared_ptr<Surface>* out);

    INT Width() const { return width_; }
    INT Height() const { return height_; }
    PixelFormat Format() const { return format_; }
    INT Stride() const { return stride_; }
    BYTE* Row(INT y) const { return scan0_ + ptrdiff_t(y) * stride_; }
    bool Locked() const { return locked_; }

    Status Lock(const Rect* rect, UINT flags, PixelFormat format, BitmapData* data);
    Status Unlock(BitmapData* data);
    Status RotateFlip(Gdiplus::RotateFlipType type);
    // A new surface of its own holding the area, in format (0 keeps this one's).
    Status CloneArea(INT x, INT y, INT width, INT height, PixelFormat format,
                     std::shared_ptr<Surface>* out) const;

  private:
    Surface() = default;
    void FlipRows();
    void FlipColumns();
    Status RotateQuarter();

    INT width_ = 0;
    INT height_ = 0;
    PixelFormat format_ = 0;
    INT stride_ = 0;
    BYTE* scan0_ = nullptr;
    PixelMemory own_;  // empty over caller memory

    bool locked_ = false;
    Rect lockRect_;
    UINT lockFlags_ = 0;
    PixelFormat lockFormat_ = 0;
    BYTE* lockScan0_ = nullptr;  // the buffer the caller sees when it is not the surface's own
    INT lockStride_ = 0;
    bool lockConverted_ = false;  // the caller works on lockScan0_, copied back on unlock
    PixelMemory lockBuffer_;
};

// Stride of a packed picture with rows padded to 4 bytes; 0 when it does not fit an INT.
INT PaddedStride(INT width, PixelFormat format);

}  // namespace tsgdip
