// Test helpers: Bitmap objects over test pictures.
#pragma once

#include <tsgdiplus/bitmap.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace tstest {

// A 32-bit bitmap over the caller's pixels (rows top-down, 4 bytes per pixel, no gap), so the
// test can see what the encoder does to them.
inline std::unique_ptr<Gdiplus::Bitmap> WrapPixels(std::vector<uint8_t>& px, int width = 320,
                                                   int height = 240) {
    return std::make_unique<Gdiplus::Bitmap>(width, height, width * 4, Gdiplus::PixelFormat32bppRGB,
                                             px.data());
}

}  // namespace tstest
