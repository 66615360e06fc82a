// FrameBitmap: the encoder's 32-bit bitmap (320x240 unless sized otherwise), filled from a
// grabbed camera frame.
#pragma once

#include <tscom/types.h>
#include <tsgdiplus/bitmap.h>

#include <cstddef>
#include <memory>
#include <vector>

namespace TsHost {

// Owns the pixels and the Bitmap over them. Not thread-safe: one thread at a time.
class TS_EXPORT FrameBitmap {
  public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr size_t kRgb24Bytes = size_t(kWidth) * kHeight * 3;
    static constexpr int kMaxSide = 8192;

    // 320x240.
    FrameBitmap();
    // width x height (1 to kMaxSide each); another size gives a 320x240 bitmap.
    FrameBitmap(int width, int height);
    ~FrameBitmap();
    FrameBitmap(const FrameBitmap&) = delete;
    FrameBitmap& operator=(const FrameBitmap&) = delete;

    // A new size for the frames to come (1 to kMaxSide each); false, and the old size kept,
    // for another. The pixels are then those of no frame until the next Load.
    bool Resize(int width, int height);
    int Width() const { return width_; }
    int Height() const { return height_; }
    // The bytes of one camera frame of this size as the capture pin delivers it: RGB24, rows
    // rounded up to 4 bytes.
    size_t Rgb24Bytes() const { return Rgb24Stride(width_) * size_t(height_); }
    static size_t Rgb24Stride(int width) { return (size_t(width) * 3 + 3) & ~size_t(3); }

    // Converts a camera frame of this size (RGB24, bottom row first, as the capture pin
    // delivers it) into the upright RGB32 picture that StreamingEncoder::EncodeFrame takes;
    // every pixel is rewritten, so the flip EncodeFrame leaves behind does not matter. False,
    // and nothing changed, when size is short of a frame or rgb24 is null.
    bool Load(const BYTE* rgb24, size_t size);
    // The bitmap to pass to EncodeFrame; valid until the next Resize.
    Gdiplus::Bitmap& Bitmap() { return *bitmap_; }
    // The RGB32 pixels, top row first as last loaded (EncodeFrame flips them in place); rows
    // of Width() * 4 bytes.
    const BYTE* Pixels() const { return pixels_.data(); }

  private:
    int width_ = 0;
    int height_ = 0;
    std::vector<BYTE> pixels_;  // before bitmap_, which points into it
    std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

}  // namespace TsHost
