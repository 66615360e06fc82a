// BitmapObject: what a GpBitmap handle points at.
#pragma once

#include <memory>

#include "surface.h"
#include "tsgdiplus/types.h"

namespace tsgdip {

struct BitmapObject final : GpBitmap {
    std::shared_ptr<Surface> surface;
};

inline BitmapObject* AsBitmap(GpImage* image) {
    return static_cast<BitmapObject*>(static_cast<GpBitmap*>(image));
}
inline BitmapObject* AsBitmap(GpBitmap* bitmap) {
    return static_cast<BitmapObject*>(bitmap);
}

// Hands a surface out as a new bitmap handle.
Status NewBitmap(std::shared_ptr<Surface> surface, GpBitmap** bitmap);

}  // namespace tsgdip
