// JPEG decoding into 24bppRGB surfaces with TurboJPEG.
#pragma once

#include <cstddef>
#include <memory>

#include "surface.h"

namespace tsgdip {

// The largest declared width or height a JPEG may have; larger ones are refused from the header.
constexpr INT kMaxJpegDimension = 8192;

// The work a progressive JPEG may ask for: its declared pixels times its scans. Every scan of a
// progressive image is entropy-decoded over the whole coefficient buffer (at full size whatever
// the DCT scale), so this bounds the time one image can take: 100 M admits 4K progressive
// pictures with their usual ~10 scans and a 320 x 240 one with 500, and refuses an 8192 x 8192
// one with more than one scan. Baseline images are bounded by kMaxJpegDimension alone.
constexpr long long kMaxProgressiveWork = 100000000;

// Decodes a whole JPEG image into a new surface in PixelFormat24bppRGB.
// fitWidth/fitHeight > 0 ask for DCT scaling: the smallest of the decoder's scales 1/2, 1/4
// and 1/8 whose picture still covers the picture fitted (aspect kept) into fitWidth x
// fitHeight, else full size; 0 decodes at full size.
// bottomUp stores the rows in reverse order (the picture flipped vertically).
// Results: UnknownImageFormat (no JPEG start marker), ValueOverflow (declared size above the
// cap, or a progressive image whose pixels x scans exceed kMaxProgressiveWork; both checked
// before any allocation), InvalidParameter (corrupt, truncated or otherwise
// undecodable: any decoder warning counts as a failure), OutOfMemory.
// Thread-safe: each thread decodes with a decoder handle of its own.
Status DecodeJpeg(const BYTE* data, size_t size, INT fitWidth, INT fitHeight, bool bottomUp,
                  std::shared_ptr<Surface>* out);

// The size a picture of width x height takes when fitted into fitWidth x fitHeight keeping its
// aspect ratio (at least 1 x 1).
void FitSize(INT width, INT height, INT fitWidth, INT fitHeight, INT* outWidth, INT* outHeight);

}  // namespace tsgdip
