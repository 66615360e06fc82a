// Separable area / bilinear resampling: taps per destination column and row, one horizontal
// pass per source row (kept in a small ring), one vertical pass per destination row.
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "pixel_format.h"

namespace tsgdip {
namespace {

using Gdiplus::PixelFormat;
using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppRGB;

constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;

// The source pixels one destination pixel draws on: first index and weights (summing to kOne).
struct Taps {
    std::vector<INT> first;       // per destination pixel
    std::vector<INT> count;       // per destination pixel
    std::vector<int32_t> weight;  // count[i] weights from offset[i]
    std::vector<size_t> offset;
    INT maxCount = 0;
};

// Taps mapping a destination span of dstLength pixels onto srcLength source pixels.
void MakeTaps(INT srcLength, INT dstLength, Taps* taps) {
    taps->first.resize(size_t(dstLength));
    taps->count.resize(size_t(dstLength));
    taps->offset.resize(size_t(dstLength));
    taps->weight.clear();
    const double scale = double(srcLength) / dstLength;
    std::vector<double> w;
    for (INT i = 0; i < dstLength; ++i) {
        w.clear();
        INT first = 0;
        if (scale > 1.0) {
            // The destination pixel covers [i*scale, (i+1)*scale) of the source.
            const double from = i * scale, to = std::min(double(srcLength), (i + 1) * scale);
            first = INT(from);
            for (INT s = first; s < srcLength && s < to; ++s)
                w.push_back(std::min(to, double(s + 1)) - std::max(from, double(s)));
        } else {
            // Pixel centres mapped onto source centres, edges clamped.
            double f = (i + 0.5) * scale - 0.5;
            f = std::clamp(f, 0.0, double(srcLength - 1));
            first = INT(f);
            const double frac = f - first;
            w.push_back(1.0 - frac);
            if (first + 1 < srcLength && frac > 0) w.push_back(frac);
        }
        double sum = 0;
        for (double v : w) sum += v;
        // Integer weights summing to kOne exactly; the rounding goes into the largest.
        size_t largest = 0;
        int32_t total = 0;
        taps->offset[size_t(i)] = taps->weight.size();
        for (size_t k = 0; k < w.size(); ++k) {
            const int32_t q = int32_t(std::lround(w[k] / sum * kOne));
            taps->weight.push_back(q);
            total += q;
            if (w[k] > w[largest]) largest = k;
        }
        taps->weight[taps->offset[size_t(i)] + largest] += kOne - total;
        taps->first[size_t(i)] = first;
        taps->count[size_t(i)] = INT(w.size());
        taps->maxCount = std::max(taps->maxCount, INT(w.size()));
    }
}

// One source row filtered horizontally into out (channels per pixel, 8.8 fixed point) for
// destination columns [from, to).
void FilterRow(const BYTE* src, int channels, const Taps& taps, INT from, INT to, uint16_t* out) {
    for (INT x = from; x < to; ++x) {
        const BYTE* s = src + ptrdiff_t(taps.first[size_t(x)]) * channels;
        const int32_t* w = &taps.weight[taps.offset[size_t(x)]];
        const INT n = taps.count[size_t(x)];
        uint32_t acc[4] = {0, 0, 0, 0};
        for (INT k = 0; k < n; ++k, s += channels)
            for (int c = 0; c < channels; ++c) acc[c] += uint32_t(s[c]) * uint32_t(w[k]);
        for (int c = 0; c < channels; ++c)
            *out++ = uint16_t((acc[c] + (1u << (kWeightBits - 9))) >> (kWeightBits - 8));
    }
}

}  // namespace

bool CanResample(const Surface& dst, const Surface& src) {
    const PixelFormat f = src.Format();
    return f == dst.Format() && (f == PixelFormat24bppRGB || f == PixelFormat32bppRGB);
}

bool Resample(Surface& surface, const Surface& src, PixelBox dst) {
    const INT dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    if (dw <= 0 || dh <= 0) return true;
    const PixelBox box = dst.Intersect(PixelBox{0, 0, surface.Width(), surface.Height()});
    if (box.Empty()) return true;
    const int channels = BytesPerPixel(src.Format());
    const INT from = box.left - dst.left, to = box.right - dst.left;
    const size_t rowValues = size_t(to - from) * size_t(channels);
    try {
        Taps horizontal, vertical;
        MakeTaps(src.Width(), dw, &horizontal);
        MakeTaps(src.Height(), dh, &vertical);
        // A ring of horizontally filtered source rows, each filtered once: the rows one
        // destination row draws on are consecutive and advance with it.
        const INT ringRows = vertical.maxCount + 1;
        std::vector<uint16_t> ring(size_t(ringRows) * rowValues);
        std::vector<INT> ringHolds(size_t(ringRows), -1);
        std::vector<const uint16_t*> rows(size_t(vertical.maxCount));
        std::vector<uint32_t> acc(rowValues);
        for (INT y = box.top; y < box.bottom; ++y) {
            const INT dy = y - dst.top;
            const INT first = vertical.first[size_t(dy)], n = vertical.count[size_t(dy)];
            const int32_t* w = &vertical.weight[vertical.offset[size_t(dy)]];
            for (INT k = 0; k < n; ++k) {
                const INT sy = first + k;
                const size_t slot = size_t(sy % ringRows);
                uint16_t* row = &ring[slot * rowValues];
                if (ringHolds[slot] != sy) {
                    FilterRow(src.Row(sy), channels, horizontal, from, to, row);
                    ringHolds[slot] = sy;
                }
                rows[size_t(k)] = row;
            }
            // Row by row over the whole span, so the compiler can vectorise it.
            std::fill(acc.begin(), acc.end(), 1u << (kWeightBits + 7));
            for (INT k = 0; k < n; ++k) {
                const uint16_t* r = rows[size_t(k)];
                const uint32_t wk = uint32_t(w[k]);
                for (size_t i = 0; i < rowValues; ++i) acc[i] += uint32_t(r[i]) * wk;
            }
            BYTE* d = surface.Row(y) + ptrdiff_t(box.left) * channels;
            for (size_t i = 0; i < rowValues; ++i)
                d[i] = BYTE(std::min<uint32_t>(255, acc[i] >> (kWeightBits + 8)));
            if (channels == 4)
                for (INT x = box.left; x < box.right; ++x)
                    surface.Row(y)[ptrdiff_t(x) * 4 + 3] = 0xFF;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace tsgdip
