// FrameBitmap: the encoder's 320x240 32-bit bitmap, filled from a grabbed camera frame.
#include "tshost/frame_bitmap.h"

#include <cstdint>
#include <cstring>

namespace TsHost {

FrameBitmap::FrameBitmap()
    : pixels_(size_t(kWidth) * kHeight * 4),
      bitmap_(kWidth, kHeight, kWidth * 4, Gdiplus::PixelFormat32bppRGB, pixels_.data()) {}

bool FrameBitmap::Load(const BYTE* rgb24, size_t size) {
    if (!rgb24 || size < kRgb24Bytes) return false;
    static_assert(kWidth % 4 == 0);
    for (int y = 0; y < kHeight; ++y) {
        const BYTE* s = rgb24 + size_t(kHeight - 1 - y) * kWidth * 3;
        BYTE* d = pixels_.data() + size_t(y) * kWidth * 4;
        // Four pixels from three 32-bit words at a time, each written as one word with its
        // fourth byte 0xFF (little-endian: the bytes stay in blue, green, red order).
        for (int x = 0; x < kWidth; x += 4, s += 12, d += 16) {
            uint32_t w0, w1, w2;
            std::memcpy(&w0, s, 4);
            std::memcpy(&w1, s + 4, 4);
            std::memcpy(&w2, s + 8, 4);
            const uint32_t p[4] = {w0 | 0xFF000000u, (w0 >> 24) | (w1 << 8) | 0xFF000000u,
                                   (w1 >> 16) | (w2 << 16) | 0xFF000000u, (w2 >> 8) | 0xFF000000u};
            std::memcpy(d, p, 16);
        }
    }
    return true;
}

}  // namespace TsHost
