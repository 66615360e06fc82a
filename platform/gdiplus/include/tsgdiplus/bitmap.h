// Bitmap: a small owning C++ wrapper over a flat-API bitmap, with the operations of the
// System.Drawing bitmap that frame producers and consumers use.
#pragma once

#ifdef _WIN32
// The SDK's Gdiplus::Bitmap.
#include "tsgdiplus/flat.h"
#else  // _WIN32

#include "tsgdiplus/flat.h"

namespace Gdiplus {

// Holds one bitmap handle and, like the managed imaging library, its own start-up token, so no
// separate GdiplusStartup is needed. Construction failures are kept in GetLastStatus() (the
// object then has no pixels: GetWidth() and GetHeight() are 0 and every operation fails).
// The method names and arguments are those of the SDK's Gdiplus::Bitmap, so callers compile
// against either.
// Not thread-safe: one thread at a time per object.
class Bitmap {
  public:
    // A zeroed picture in memory of the bitmap's own.
    Bitmap(INT width, INT height, Gdiplus::PixelFormat format = PixelFormat32bppARGB);
    // A picture over caller memory, which must outlive the bitmap; scan0 is the top row, rows
    // stride bytes apart (a multiple of 4; negative for bottom-up rows).
    Bitmap(INT width, INT height, INT stride, Gdiplus::PixelFormat format, BYTE* scan0);
    // Takes ownership of a handle from the flat API (null gives a failed object).
    explicit Bitmap(GpBitmap* bitmap);
    ~Bitmap();
    Bitmap(const Bitmap&) = delete;
    Bitmap& operator=(const Bitmap&) = delete;
    Bitmap(Bitmap&& other) noexcept;
    Bitmap& operator=(Bitmap&& other) noexcept;

    Status GetLastStatus() const { return status_; }
    UINT GetWidth() const;
    UINT GetHeight() const;
    Gdiplus::PixelFormat GetPixelFormat() const;
    // In place; RotateNoneFlipY (== Rotate180FlipX) reverses the row order.
    Status RotateFlip(RotateFlipType type);
    // Locks rect (null: the whole bitmap) in format with ImageLockMode flags; data receives
    // Scan0 (first row of the rect) and Stride.
    Status LockBits(const Rect* rect, UINT flags, Gdiplus::PixelFormat format, BitmapData* data);
    Status UnlockBits(BitmapData* data);

    // The flat-API handle, still owned by this object.
    GpBitmap* NativeBitmap() const { return bitmap_; }

  private:
    void Release();

    ULONG_PTR token_ = 0;
    GpBitmap* bitmap_ = nullptr;
    Status status_ = Ok;
};

}  // namespace Gdiplus

#endif  // _WIN32
