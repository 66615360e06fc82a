// FrameBitmap: the encoder's 320x240 32-bit bitmap, filled from a grabbed camera frame.
#pragma once

#include <tscom/types.h>
#include <tsgdiplus/bitmap.h>

#include <cstddef>
#include <vector>

namespace TsHost {

// Owns the pixels and the Bitmap over them. Not thread-safe: one thread at a time.
class TS_EXPORT FrameBitmap {
  public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr size_t kRgb24Bytes = size_t(kWidth) * kHeight * 3;

    FrameBitmap();
    FrameBitmap(const FrameBitmap&) = delete;
    FrameBitmap& operator=(const FrameBitmap&) = delete;

    // Converts a camera frame (320x240 RGB24, bottom row first, as the capture pin delivers it)
    // into the upright RGB32 picture that StreamingEncoder::EncodeFrame takes; every pixel is
    // rewritten, so the flip EncodeFrame leaves behind does not matter. False, and nothing
    // changed, when size is short of a frame or rgb24 is null.
    bool Load(const BYTE* rgb24, size_t size);
    // The bitmap to pass to EncodeFrame; valid as long as this object.
    Gdiplus::Bitmap& Bitmap() { return bitmap_; }
    // The RGB32 pixels, top row first as last loaded (EncodeFrame flips them in place).
    const BYTE* Pixels() const { return pixels_.data(); }

  private:
    std::vector<BYTE> pixels_;  // declared before bitmap_, which points into it
    Gdiplus::Bitmap bitmap_;
};

}  // namespace TsHost
