// FrameBitmap: the encoder's 32-bit bitmap, filled from a grabbed camera frame.
#include "tshost/frame_bitmap.h"

#include <cstdint>
#include <cstring>

namespace TsHost {

FrameBitmap::FrameBitmap() : FrameBitmap(kWidth, kHeight) {}

FrameBitmap::FrameBitmap(int width, int height) {
    if (!Resize(width, height)) Resize(kWidth, kHeight);
}

FrameBitmap::~FrameBitmap() = default;

bool FrameBitmap::Resize(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
    if (bitmap_ && width == width_ && height == height_) return true;
    bitmap_.reset();
    pixels_.assign(size_t(width) * height * 4, 0);
    width_ = width;
    height_ = height;
    bitmap_ = std::make_unique<Gdiplus::Bitmap>(width, height, width * 4,
                                                Gdiplus::PixelFormat32bppRGB, pixels_.data());
    return true;
}

bool FrameBitmap::Load(const BYTE* rgb24, size_t size) {
    if (!rgb24 || size < Rgb24Bytes()) return false;
    const size_t stride = Rgb24Stride(width_);
    const int quads = width_ / 4;
    for (int y = 0; y < height_; ++y) {
        const BYTE* s = rgb24 + size_t(height_ - 1 - y) * stride;
        BYTE* d = pixels_.data() + size_t(y) * width_ * 4;
        // Four pixels from three 32-bit words at a time, each written as one word with its
        // fourth byte 0xFF (little-endian: the bytes stay in blue, green, red order).
        for (int x = 0; x < quads; ++x, s += 12, d += 16) {
            uint32_t w0, w1, w2;
            std::memcpy(&w0, s, 4);
            std::memcpy(&w1, s + 4, 4);
            std::memcpy(&w2, s + 8, 4);
            const uint32_t p[4] = {w0 | 0xFF000000u, (w0 >> 24) | (w1 << 8) | 0xFF000000u,
                                   (w1 >> 16) | (w2 << 16) | 0xFF000000u, (w2 >> 8) | 0xFF000000u};
            std::memcpy(d, p, 16);
        }
        for (int x = quads * 4; x < width_; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0xFF;
        }
    }
    return true;
}

}  // namespace TsHost
