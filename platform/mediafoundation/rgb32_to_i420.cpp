// RGB32 to 4:2:0 in fixed point, written as whole-row loops for the vectoriser.
#include "rgb32_to_i420.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "tscom/cpu_clones.h"

namespace tsmf {
namespace {

// BT.601 limited range: Y = 16 + (65.481 R + 128.553 G + 24.966 B) / 255, Cb and Cr 128 +
// (-37.797 R - 74.203 G + 112 B) / 255 and (112 R - 93.786 G - 18.214 B) / 255, in units of
// 2^-15.
constexpr int kShift = 15;
constexpr int32_t kYR = 8414, kYG = 16519, kYB = 3208;
constexpr int32_t kUR = -4857, kUG = -9535, kUB = 14392;
constexpr int32_t kVR = 14392, kVG = -12051, kVB = -2341;
// Luma is rounded to 1/64 first, then to a level, as FFmpeg's converter rounds it.
constexpr int kLumaShift = kShift - 6;
constexpr int32_t kYOffset = (16 << kShift) + (1 << (kLumaShift - 1));
// Chroma of a pixel pair (its channel sums) in units of 1/64: sums x coefficient / 2^10.
constexpr int kPairShift = 10;
constexpr int32_t kPairOffset = (128 * 64 << kPairShift) + (1 << (kPairShift - 1));
// The column filter: the bicubic kernel at 0.25, 0.75, 1.25 and 1.75 (its taps two rows apart
// in the picture are one chroma row apart), in units of 2^-14; the eight sum to 2^14.
constexpr int kTaps = 8;
constexpr int32_t kColumnTaps[kTaps] = {-230, -691, 1971, 7142, 7142, 1971, -691, -230};
constexpr int kColumnShift = 14 + 6;

// A pixel as one little-endian 32-bit word (blue in the low byte), which the vectoriser takes
// eight at a time.
inline uint32_t Pixel(const uint8_t* p) {
    uint32_t word;
    std::memcpy(&word, p, 4);
    return word;
}

TS_CPU_CLONES
void LumaRow(const uint8_t* __restrict p, int width, uint8_t* __restrict y) {
    for (int x = 0; x < width; ++x) {
        const uint32_t px = Pixel(p + 4 * x);
        const int32_t b = int32_t(px & 0xFF), g = int32_t((px >> 8) & 0xFF),
                      r = int32_t((px >> 16) & 0xFF);
        y[x] = uint8_t((((kYR * r + kYG * g + kYB * b + kYOffset) >> kLumaShift) + 32) >> 6);
    }
}

// Chroma x 64 of each pair of pixels in one row; the last pixel of an odd width pairs with
// itself.
TS_CPU_CLONES
void PairRow(const uint8_t* __restrict p, int width, int16_t* __restrict u, int16_t* __restrict v) {
    const int pairs = width / 2;
    for (int x = 0; x < pairs; ++x) {
        const uint32_t p0 = Pixel(p + 8 * x), p1 = Pixel(p + 8 * x + 4);
        const int32_t b = int32_t((p0 & 0xFF) + (p1 & 0xFF)),
                      g = int32_t(((p0 >> 8) & 0xFF) + ((p1 >> 8) & 0xFF)),
                      r = int32_t(((p0 >> 16) & 0xFF) + ((p1 >> 16) & 0xFF));
        u[x] = int16_t((kUR * r + kUG * g + kUB * b + kPairOffset) >> kPairShift);
        v[x] = int16_t((kVR * r + kVG * g + kVB * b + kPairOffset) >> kPairShift);
    }
    if (width % 2) {
        const uint8_t* q = p + 4 * (width - 1);
        const int32_t b = 2 * q[0], g = 2 * q[1], r = 2 * q[2];
        u[pairs] = int16_t((kUR * r + kUG * g + kUB * b + kPairOffset) >> kPairShift);
        v[pairs] = int16_t((kVR * r + kVG * g + kVB * b + kPairOffset) >> kPairShift);
    }
}

TS_CPU_CLONES
void ColumnRow(const int16_t* const* rows, int count, uint8_t* __restrict out) {
    for (int x = 0; x < count; ++x) {
        int32_t acc = 1 << (kColumnShift - 1);
        for (int k = 0; k < kTaps; ++k) acc += kColumnTaps[k] * int32_t(rows[k][x]);
        out[x] = uint8_t(std::clamp(acc >> kColumnShift, 0, 255));
    }
}

}  // namespace

void Rgb32ToI420(const uint8_t* top, ptrdiff_t stride, int width, int height, uint8_t* y,
                 ptrdiff_t yStride, uint8_t* u, ptrdiff_t uStride, uint8_t* v, ptrdiff_t vStride) {
    if (!top || width <= 0 || height <= 0) return;
    // The pair rows of picture rows 2j - 3 .. 2j + 4 (clamped to the picture) make chroma row
    // j; each is made once, in a ring of kTaps slots (the rows one output row needs are
    // consecutive, so row % kTaps never collides), with the row's luma while its pixels are in
    // the cache.
    const int count = (width + 1) / 2;
    thread_local std::vector<int16_t> ring;
    ring.resize(size_t(2) * kTaps * size_t(count));
    int made[kTaps];
    std::fill(made, made + kTaps, -1);
    const int16_t* uRows[kTaps];
    const int16_t* vRows[kTaps];
    for (int j = 0; j < (height + 1) / 2; ++j) {
        for (int k = 0; k < kTaps; ++k) {
            const int row = std::clamp(2 * j - 3 + k, 0, height - 1);
            const int slot = row % kTaps;
            int16_t* su = &ring[size_t(2 * slot) * size_t(count)];
            int16_t* sv = su + count;
            if (made[slot] != row) {
                LumaRow(top + row * stride, width, y + row * yStride);
                PairRow(top + row * stride, width, su, sv);
                made[slot] = row;
            }
            uRows[k] = su;
            vRows[k] = sv;
        }
        ColumnRow(uRows, count, u + j * uStride);
        ColumnRow(vRows, count, v + j * vStride);
    }
}

}  // namespace tsmf
