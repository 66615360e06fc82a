// Pixel format sizes and conversions.
#include "pixel_format.h"

#include <cstring>

namespace tsgdip {

using namespace Gdiplus;

// Decides which pixel formats bitmaps can hold and moves pixels between them in memory. ConvertRow
// is the row-level entry: it copies or shuffles bytes directly where it can and otherwise sends
// each pixel through ReadPixel and WritePixel, with 8-bit-per-channel ARGB as the common form. All
// of it is stateless, and callers check the format first, because the pixel functions report no
// error for one they don't handle.
bool IsStoredFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat16bppRGB555:
        case PixelFormat16bppRGB565:
        case PixelFormat24bppRGB:
        case PixelFormat32bppRGB:
        case PixelFormat32bppARGB:
            return true;
        default:
            return false;
    }
}

// Falls back to IsStoredFormat, so stored formats are a subset of the known ones. Surface uses the
// difference to answer NotImplemented for a known format and InvalidParameter for an unknown
// value.
bool IsKnownFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat1bppIndexed:
        case PixelFormat4bppIndexed:
        case PixelFormat8bppIndexed:
        case PixelFormat16bppGrayScale:
        case PixelFormat16bppARGB1555:
        case PixelFormat32bppPARGB:
        case PixelFormat48bppRGB:
        case PixelFormat64bppARGB:
        case PixelFormat64bppPARGB:
            return true;
        default:
            return IsStoredFormat(format);
    }
}

namespace {

inline ARGB Pack(BYTE a, BYTE r, BYTE g, BYTE b) {
    return (ARGB(a) << 24) | (ARGB(r) << 16) | (ARGB(g) << 8) | ARGB(b);
}
// Repeats the top bits in the low ones so the range ends stay exact: 31 gives 248 | 7 = 255, 0
// stays 0, and 16 gives 128 | 4 = 132. Shifting 132 right by 3 returns 16, so a round trip loses
// nothing.
inline BYTE Expand5(unsigned v) {
    return BYTE((v << 3) | (v >> 2));
}
inline BYTE Expand6(unsigned v) {
    return BYTE((v << 2) | (v >> 4));
}

}  // namespace

// A format outside the five stored ones yields 0, which is transparent black.
ARGB ReadPixel(const BYTE* p, PixelFormat format) {
    switch (format) {
        case PixelFormat24bppRGB:
            return Pack(0xFF, p[2], p[1], p[0]);
        case PixelFormat32bppRGB:
            return Pack(0xFF, p[2], p[1], p[0]);
        case PixelFormat32bppARGB:
            return Pack(p[3], p[2], p[1], p[0]);
        case PixelFormat16bppRGB555: {
            // Built from single bytes, low byte first, so p needs no 2-byte alignment.
            unsigned v = unsigned(p[0]) | (unsigned(p[1]) << 8);
            return Pack(0xFF, Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31));
        }
        case PixelFormat16bppRGB565: {
            unsigned v = unsigned(p[0]) | (unsigned(p[1]) << 8);
            return Pack(0xFF, Expand5((v >> 11) & 31), Expand6((v >> 5) & 63), Expand5(v & 31));
        }
        default:
            return 0;
    }
}

void WritePixel(BYTE* p, PixelFormat format, ARGB c) {
    const BYTE a = BYTE(c >> 24), r = BYTE(c >> 16), g = BYTE(c >> 8), b = BYTE(c);
    switch (format) {
        case PixelFormat24bppRGB:
            p[0] = b, p[1] = g, p[2] = r;
            break;
        case PixelFormat32bppRGB:
            // The fourth byte is unused; it is written as 0xFF so that a later read as ARGB
            // sees an opaque picture.
            p[0] = b, p[1] = g, p[2] = r, p[3] = 0xFF;
            break;
        case PixelFormat32bppARGB:
            p[0] = b, p[1] = g, p[2] = r, p[3] = a;
            break;
        case PixelFormat16bppRGB555: {
            // Low channel bits are cut off, not rounded, and bit 15 stays clear: white becomes
            // 0x7FFF.
            unsigned v = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
            p[0] = BYTE(v), p[1] = BYTE(v >> 8);
            break;
        }
        case PixelFormat16bppRGB565: {
            unsigned v = ((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3);
            p[0] = BYTE(v), p[1] = BYTE(v >> 8);
            break;
        }
        default:
            break;
    }
}

void ConvertRow(const BYTE* src, PixelFormat srcFormat, BYTE* dst, PixelFormat dstFormat,
                int count) {
    if (srcFormat == dstFormat) {
        std::memcpy(dst, src, size_t(count) * size_t(BytesPerPixel(srcFormat)));
        return;
    }
    // The conversions the camera and the overlay run per frame get a direct loop.
    if (dstFormat == PixelFormat24bppRGB &&
        (srcFormat == PixelFormat32bppRGB || srcFormat == PixelFormat32bppARGB)) {
        for (int i = 0; i < count; ++i, src += 4, dst += 3)
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2];
        return;
    }
    if (srcFormat == PixelFormat24bppRGB &&
        (dstFormat == PixelFormat32bppRGB || dstFormat == PixelFormat32bppARGB)) {
        for (int i = 0; i < count; ++i, src += 3, dst += 4)
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 0xFF;
        return;
    }
    const int sb = BytesPerPixel(srcFormat), db = BytesPerPixel(dstFormat);
    // 32bppRGB to 32bppARGB also comes here, since ReadPixel ignores the undefined fourth byte and
    // supplies 0xFF as alpha.
    for (int i = 0; i < count; ++i, src += sb, dst += db)
        WritePixel(dst, dstFormat, ReadPixel(src, srcFormat));
}

}  // namespace tsgdip
