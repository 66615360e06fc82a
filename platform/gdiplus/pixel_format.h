// Pixel formats the imaging layer stores: sizes, and conversion of rows and single pixels.
#pragma once

#include "tsgdiplus/types.h"

namespace tsgdip {

using Gdiplus::ARGB;
using Gdiplus::PixelFormat;

// True for the formats bitmaps can hold: 16bppRGB555, 16bppRGB565, 24bppRGB, 32bppRGB,
// 32bppARGB.
bool IsStoredFormat(PixelFormat format);
// True for any value the API knows as a pixel format (stored or not).
bool IsKnownFormat(PixelFormat format);
// Bytes per pixel of a stored format.
inline int BytesPerPixel(PixelFormat format) {
    return int(Gdiplus::GetPixelFormatSize(format)) / 8;
}
inline bool HasAlpha(PixelFormat format) {
    return format == Gdiplus::PixelFormat32bppARGB;
}

// One pixel as ARGB (opaque for formats without alpha), and back (alpha dropped).
ARGB ReadPixel(const BYTE* p, PixelFormat format);
void WritePixel(BYTE* p, PixelFormat format, ARGB color);

// Converts count pixels; the rows must not overlap.
void ConvertRow(const BYTE* src, PixelFormat srcFormat, BYTE* dst, PixelFormat dstFormat,
                int count);

}  // namespace tsgdip
