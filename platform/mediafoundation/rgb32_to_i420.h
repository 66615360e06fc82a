// RGB32 to 4:2:0 (BT.601, limited range): the encoder's colour conversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tsmf {

// Converts width x height pixels of blue, green, red and an ignored byte (rows stride bytes
// apart from top, which may be negative for bottom-up memory) into the planes y (width x
// height), u and v ((width + 1) / 2 x (height + 1) / 2), each with its own stride. The result
// is FFmpeg's conversion (libswscale, bicubic) to within rounding, so that files keep the
// colours and the quality figures measured against it: luma to the nearest level with 15-bit
// coefficients; chroma from the average colour of each pair of pixels in a row, then filtered
// down the columns by the bicubic kernel (a = -0.6) stretched by two, eight rows, the edge rows
// repeated (at even sizes; an odd height has no such match). Thread-safe (working rows of its
// own per thread).
void Rgb32ToI420(const uint8_t* top, ptrdiff_t stride, int width, int height, uint8_t* y,
                 ptrdiff_t yStride, uint8_t* u, ptrdiff_t uStride, uint8_t* v, ptrdiff_t vStride);

}  // namespace tsmf
