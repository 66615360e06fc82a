// Drawing on a surface: blended pixels, rectangle fills, scaled images, coverage masks.
#pragma once

#include <memory>

#include "surface.h"
#include "tsgdiplus/types.h"

namespace tsgdip {

using Gdiplus::ARGB;

// Integer pixel box, right and bottom exclusive.
struct PixelBox {
    INT left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return left >= right || top >= bottom; }
    PixelBox Intersect(const PixelBox& o) const;
};

// Blends color with alpha (its own times coverage / 255) over the pixel, source-over.
void BlendPixel(BYTE* p, Gdiplus::PixelFormat format, ARGB color, unsigned coverage);

// Fills box (clipped to the surface) with color, blended.
void FillBox(Surface& surface, PixelBox box, ARGB color);

// Blends an 8-bit coverage mask whose top-left pixel lands at (x, y), clipped to clip and the
// surface, in color.
void BlendMask(Surface& surface, INT x, INT y, const BYTE* mask, INT maskWidth, INT maskHeight,
               INT maskPitch, ARGB color, const PixelBox& clip);

// Draws src scaled into dst (bilinear; a copy at the same size), clipped to the surface.
void DrawScaled(Surface& surface, const Surface& src, PixelBox dst);

}  // namespace tsgdip

// What a GpGraphics handle points at.
struct GpGraphics {
    std::shared_ptr<tsgdip::Surface> surface;
};
