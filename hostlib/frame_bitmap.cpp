// FrameBitmap: the encoder's 32-bit bitmap, filled from a grabbed camera frame.
#include "tshost/frame_bitmap.h"

#include <libyuv/convert_argb.h>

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
    // The rows reversed (a negative height reads the source from its last row) and widened to
    // 32 bits with the fourth byte 0xFF; libyuv's row converters use the CPU's vector
    // instructions.
    libyuv::RGB24ToARGB(rgb24, int(Rgb24Stride(width_)), pixels_.data(), width_ * 4, width_,
                        -height_);
    return true;
}

}  // namespace TsHost
