// Resampling of opaque pictures over whole rows: area averaging when shrinking, bilinear when
// enlarging, separable with fixed-point weights computed once per call.
#pragma once

#include "graphics.h"
#include "surface.h"

namespace tsgdip {

// True when Resample handles this pair: both 24bppRGB, or both 32bppRGB.
bool CanResample(const Surface& dst, const Surface& src);

// Draws the whole of src scaled into the box dst of surface (clipped to the surface). Each
// destination pixel is the average of the source area it covers (shrinking) or the bilinear
// blend of its nearest source pixels (enlarging), per axis; at the same size a plain copy.
// Requires CanResample. Returns false (nothing drawn) when its working memory cannot be had.
bool Resample(Surface& surface, const Surface& src, PixelBox dst);

}  // namespace tsgdip
