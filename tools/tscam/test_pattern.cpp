// TestPattern: the moving picture of the test camera, encoded as JPEG with TurboJPEG.
#include "test_pattern.h"

#include <turbojpeg.h>

#include <algorithm>

namespace {

// 5x7 glyphs of the digits, one byte per row, bit 4 the leftmost column.
constexpr uint8_t kDigits[10][7] = {
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}, {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
};

// One colour with full 8-bit channels, in the order FillRect stores them in the buffer.
struct Rgb {
    uint8_t r, g, b;
};
// Colour bars, brightest first.
constexpr Rgb kBars[8] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                          {235, 16, 235},  {235, 16, 16},  {16, 16, 235},  {16, 16, 16}};

}  // namespace

// tjInitCompress returns null when it fails; the object is still built, and Jpeg then gives an
// empty string for every frame.
TestPattern::TestPattern(int width, int height, int quality)
    : width_(width), height_(height), quality_(quality), handle_(tjInitCompress()) {
    rgb_.resize(size_t(width_) * height_ * 3);
}

TestPattern::~TestPattern() {
    if (handle_) tjDestroy(handle_);
}

// Clips the rectangle to the picture, so callers may pass one that hangs over an edge. At 16x16
// pixels DrawNumber starts at x = 8 - 9 = -1 and relies on this.
void TestPattern::FillRect(int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    const int x0 = std::max(x, 0), x1 = std::min(x + w, width_);
    const int y0 = std::max(y, 0), y1 = std::min(y + h, height_);
    for (int row = y0; row < y1; ++row) {
        uint8_t* p = &rgb_[(size_t(row) * width_ + x0) * 3];
        for (int col = x0; col < x1; ++col, p += 3) {
            p[0] = r;
            p[1] = g;
            p[2] = b;
        }
    }
}

// Each digit takes 6 * scale: five glyph columns and one gap. The plate adds a margin of one scale
// on every side: with scale 4, three digits get a plate from x - 4 to x + 72, and the last glyph
// ends at x + 68.
void TestPattern::DrawNumber(uint64_t n, int x, int y, int scale) {
    const std::string text = std::to_string(n);
    const int glyphW = 6 * scale;
    FillRect(x - scale, y - scale, int(text.size()) * glyphW + scale, 9 * scale, 0, 0, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t* glyph = kDigits[text[i] - '0'];
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (glyph[row] & (0x10 >> col))
                    FillRect(x + int(i) * glyphW + col * scale, y + row * scale, scale, scale, 255,
                             255, 255);
    }
}

void TestPattern::Render(uint64_t n) {
    const int band = height_ / 4;
    FillRect(0, 0, width_, band, 220, 20, 20);
    FillRect(0, height_ - band, width_, band, 20, 200, 20);
    const int barW = std::max(width_ / 8, 1);
    // The shift wraps at barW * 8, not at the width, so the pattern repeats without a seam. At
    // width 320 a bar is 40 wide: frame 10 shifts by 40 and starts with the second bar, and frame
    // 80 is back at 0.
    const int shift = int((n * 4) % uint64_t(barW * 8));
    for (int col = 0; col < width_; ++col) {
        const Rgb c = kBars[((col + shift) / barW) % 8];
        FillRect(col, band, 1, height_ - 2 * band, c.r, c.g, c.b);
    }
    const int scale = std::max(height_ / 60, 1);
    // Centred for three digits, 18 * scale wide; longer numbers grow to the right. At 320x240 the
    // scale is 4 and the text starts at (124, 104).
    DrawNumber(n, width_ / 2 - 3 * scale * 3, height_ / 2 - 4 * scale, scale);
}

std::string TestPattern::Jpeg(uint64_t n) {
    if (!handle_) return {};
    Render(n);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null pointer and size 0 TurboJPEG allocates the output itself, so it has to be
    // released with tjFree on both paths.
    if (tjCompress2(handle_, rgb_.data(), width_, width_ * 3, height_, TJPF_RGB, &jpeg, &size,
                    TJSAMP_420, quality_, TJFLAG_FASTDCT) != 0) {
        tjFree(jpeg);
        return {};
    }
    std::string out(reinterpret_cast<char*>(jpeg), size);
    tjFree(jpeg);
    return out;
}
