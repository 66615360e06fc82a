// OwnedBitmap: a flat-API bitmap with one owner, disposed when its owner lets it go.
#pragma once

#include <tsgdiplus/gdiplus.h>

#include <memory>

struct BitmapDisposer {
    void operator()(GpBitmap* bitmap) const {
        if (bitmap) Gdiplus::GdipDisposeImage(bitmap);
    }
};
// Moving one hands the bitmap over; a raw GpBitmap* taken from it with get() only borrows.
using OwnedBitmap = std::unique_ptr<GpBitmap, BitmapDisposer>;
