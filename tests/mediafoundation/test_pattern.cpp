// Generated test pictures in RGB32 (blue, green, red, unused byte), rows top-down.
#include "test_pattern.h"

#include <cstring>

namespace tstest {
namespace {

uint8_t Noise(uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<uint8_t>(h >> 24);
}

}  // namespace

std::vector<uint8_t> MovingPattern(int frame, int width, int height) {
    std::vector<uint8_t> px(size_t(width) * height * 4);
    int sq = 40;
    int sx = (frame * 5) % (width - sq), sy = (frame * 3) % (height - sq);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &px[(size_t(y) * width + x) * 4];
            // Texture in 4x4 cells, scrolled two pixels right and one down per frame.
            uint8_t n =
                Noise(uint32_t(x - 2 * frame + 100000) / 4, uint32_t(y - frame + 100000) / 4);
            p[0] = uint8_t((n / 2) + (x * 127 / width));
            p[1] = uint8_t((n / 3) + (y * 127 / height));
            p[2] = uint8_t(((x + y + frame * 4) & 255) / 2 + n / 4);
            p[3] = 0;
            if (x >= sx && x < sx + sq && y >= sy && y < sy + sq) p[0] = p[1] = p[2] = 240;
        }
    }
    return px;
}

std::vector<uint8_t> BandsPattern(int width, int height) {
    static const uint8_t kBands[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 255, 255}, {255, 0, 0}};
    std::vector<uint8_t> px(size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        const uint8_t* c = kBands[y * 4 / height];
        for (int x = 0; x < width; ++x) {
            uint8_t* p = &px[(size_t(y) * width + x) * 4];
            p[0] = c[0];
            p[1] = c[1];
            p[2] = c[2];
            p[3] = 0;
        }
    }
    return px;
}

std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& picture, int width) {
    size_t row = size_t(width) * 4, rows = picture.size() / row;
    std::vector<uint8_t> out(picture.size());
    for (size_t r = 0; r < rows; ++r) {
        std::memcpy(&out[r * row], &picture[(rows - 1 - r) * row], row);
    }
    return out;
}

}  // namespace tstest
