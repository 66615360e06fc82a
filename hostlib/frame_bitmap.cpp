// FrameBitmap: the encoder's 320x240 32-bit bitmap, filled from a grabbed camera frame.
#include "tshost/frame_bitmap.h"

namespace TsHost {

FrameBitmap::FrameBitmap()
    : pixels_(size_t(kWidth) * kHeight * 4),
      bitmap_(kWidth, kHeight, kWidth * 4, Gdiplus::PixelFormat32bppRGB, pixels_.data()) {}

bool FrameBitmap::Load(const BYTE* rgb24, size_t size) {
    if (!rgb24 || size < kRgb24Bytes) return false;
    for (int y = 0; y < kHeight; ++y) {
        const BYTE* s = rgb24 + size_t(kHeight - 1 - y) * kWidth * 3;
        BYTE* d = pixels_.data() + size_t(y) * kWidth * 4;
        for (int x = 0; x < kWidth; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0xFF;
        }
    }
    return true;
}

}  // namespace TsHost
