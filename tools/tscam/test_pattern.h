// TestPattern: the moving picture of the test camera, encoded as JPEG with TurboJPEG.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The picture has three horizontal zones, so a viewer can tell it is upright: a red band over
// the top quarter, a green band over the bottom quarter, and between them colour bars that move
// four pixels to the left per frame, with the frame number in white digits on a black plate.
// One object per thread: the TurboJPEG handle is not shared.
class TestPattern {
  public:
    TestPattern(int width, int height, int quality = 85);
    ~TestPattern();
    TestPattern(const TestPattern&) = delete;
    TestPattern& operator=(const TestPattern&) = delete;

    bool Ok() const { return handle_ != nullptr; }
    // The JPEG of frame n; empty when the encoder failed.
    std::string Jpeg(uint64_t n);

  private:
    void Render(uint64_t n);
    void FillRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
    void DrawNumber(uint64_t n, int x, int y, int scale);

    int width_;
    int height_;
    int quality_;
    void* handle_ = nullptr;    // tjhandle
    std::vector<uint8_t> rgb_;  // top row first, 3 bytes per pixel
};
