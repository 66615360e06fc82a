// Separable area / bilinear resampling in fixed point: a vertical pass over whole rows into a
// 16-bit row, then a horizontal pass with the same number of taps for every pixel.
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "pixel_format.h"
#include "tscom/cpu_clones.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tsgdip {
namespace {

using Gdiplus::PixelFormat;
using Gdiplus::PixelFormat24bppRGB;
using Gdiplus::PixelFormat32bppRGB;

constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;
// The vertical pass keeps 7 fraction bits: a 16-bit row of value x 128, which stays below 2^15
// for the signed multiplies of the vector pass.
constexpr int kMidBits = 7;
constexpr int kMidShift = kWeightBits - kMidBits;
constexpr int kOutShift = kWeightBits + kMidBits;

// The source pixels each destination pixel draws on: count consecutive pixels from first[i],
// with weights weight[i * count ..] summing to kOne. Every pixel has the same count (padded with
// zero weights), so the inner loops have no per-pixel length.
struct Taps {
    INT srcLength = 0, dstLength = 0;
    INT count = 0;
    std::vector<INT> first;
    std::vector<int16_t> weight;
};

// Taps mapping a destination span of dstLength pixels onto srcLength source pixels.
void MakeTaps(INT srcLength, INT dstLength, Taps* taps) {
    taps->srcLength = srcLength;
    taps->dstLength = dstLength;
    const double scale = double(srcLength) / dstLength;
    std::vector<std::vector<double>> w(static_cast<size_t>(dstLength));
    std::vector<INT> first(static_cast<size_t>(dstLength));
    INT count = 1;
    for (INT i = 0; i < dstLength; ++i) {
        std::vector<double>& wi = w[size_t(i)];
        if (scale > 1.0) {
            // The destination pixel covers [i*scale, (i+1)*scale) of the source.
            const double from = i * scale, to = std::min(double(srcLength), (i + 1) * scale);
            first[size_t(i)] = INT(from);
            for (INT s = first[size_t(i)]; s < srcLength && s < to; ++s) {
                const double part = std::min(to, double(s + 1)) - std::max(from, double(s));
                // A sliver too thin to weigh anything would only lengthen every pixel's taps.
                if (part * kOne / scale < 0.5 && s > first[size_t(i)]) break;
                wi.push_back(part);
            }
        } else {
            // Pixel centres mapped onto source centres, edges clamped.
            double f = (i + 0.5) * scale - 0.5;
            f = std::clamp(f, 0.0, double(srcLength - 1));
            first[size_t(i)] = INT(f);
            const double frac = f - first[size_t(i)];
            wi.push_back(1.0 - frac);
            if (first[size_t(i)] + 1 < srcLength && frac > 0) wi.push_back(frac);
        }
        count = std::max(count, INT(wi.size()));
    }
    taps->count = count;
    taps->first.resize(size_t(dstLength));
    taps->weight.assign(size_t(dstLength) * size_t(count), 0);
    for (INT i = 0; i < dstLength; ++i) {
        const std::vector<double>& wi = w[size_t(i)];
        // Pixels near the end start earlier, so that all count taps stay inside the source; the
        // taps before theirs weigh nothing.
        const INT start = std::min(first[size_t(i)], srcLength - count);
        const INT skip = first[size_t(i)] - start;
        taps->first[size_t(i)] = start;
        double sum = 0;
        for (double v : wi) sum += v;
        // Integer weights summing to kOne exactly; the rounding goes into the largest.
        int16_t* out = &taps->weight[size_t(i) * size_t(count) + size_t(skip)];
        size_t largest = 0;
        int32_t total = 0;
        for (size_t k = 0; k < wi.size(); ++k) {
            const int32_t q = int32_t(std::lround(wi[k] / sum * kOne));
            out[k] = int16_t(q);
            total += q;
            if (wi[k] > wi[largest]) largest = k;
        }
        out[largest] = int16_t(out[largest] + (kOne - total));
    }
}

// The taps of the last few calls on this thread: a camera's frames all ask for the same ones.
const Taps& CachedTaps(INT srcLength, INT dstLength) {
    thread_local Taps cache[4];
    thread_local unsigned next = 0;
    for (const Taps& t : cache)
        if (t.srcLength == srcLength && t.dstLength == dstLength) return t;
    Taps& t = cache[next++ % 4];
    t = Taps{};
    MakeTaps(srcLength, dstLength, &t);
    return t;
}

// Vertical pass: n source rows (values bytes each) weighted into one row of value x 256.
template <int N>
void VerticalFixed(const BYTE* const* rows, const int16_t* w, size_t values,
                   uint16_t* __restrict mid) {
    for (size_t i = 0; i < values; ++i) {
        uint32_t acc = 1u << (kMidShift - 1);
        for (int k = 0; k < N; ++k) acc += uint32_t(rows[k][i]) * uint32_t(uint16_t(w[k]));
        mid[i] = uint16_t(acc >> kMidShift);
    }
}

TS_CPU_CLONES
void Vertical(const BYTE* const* rows, int n, const int16_t* w, size_t values,
              uint16_t* __restrict mid, uint32_t* __restrict acc) {
    switch (n) {
        case 1:
            for (size_t i = 0; i < values; ++i) mid[i] = uint16_t(rows[0][i] << kMidBits);
            return;
        case 2:
            return VerticalFixed<2>(rows, w, values, mid);
        case 3:
            return VerticalFixed<3>(rows, w, values, mid);
        case 4:
            return VerticalFixed<4>(rows, w, values, mid);
        default:
            break;
    }
    for (size_t i = 0; i < values; ++i) acc[i] = 1u << (kMidShift - 1);
    for (int k = 0; k < n; ++k) {
        const BYTE* r = rows[k];
        const uint32_t wk = uint16_t(w[k]);
        for (size_t i = 0; i < values; ++i) acc[i] += uint32_t(r[i]) * wk;
    }
    for (size_t i = 0; i < values; ++i) mid[i] = uint16_t(acc[i] >> kMidShift);
}

// Horizontal pass over destination pixels [0, count) of one row: C channels per pixel in mid
// and out (the fourth of 32-bit pixels is set opaque), T taps a pixel (0: taps.count).
template <int C, int T>
__attribute__((always_inline)) inline void HorizontalFixed(const uint16_t* __restrict mid,
                                                           const INT* __restrict first,
                                                           const int16_t* __restrict w, int taps,
                                                           INT count, BYTE* __restrict out) {
    const int n = T ? T : taps;
    for (INT x = 0; x < count; ++x, w += n, out += C) {
        const uint16_t* s = mid + ptrdiff_t(first[x]) * C;
        uint32_t a0 = 1u << (kOutShift - 1), a1 = a0, a2 = a0;
        for (int k = 0; k < n; ++k, s += C) {
            const uint32_t wk = uint16_t(w[k]);
            a0 += uint32_t(s[0]) * wk;
            a1 += uint32_t(s[1]) * wk;
            a2 += uint32_t(s[2]) * wk;
        }
        out[0] = BYTE(std::min<uint32_t>(255, a0 >> kOutShift));
        out[1] = BYTE(std::min<uint32_t>(255, a1 >> kOutShift));
        out[2] = BYTE(std::min<uint32_t>(255, a2 >> kOutShift));
        if (C == 4) out[3] = 0xFF;
    }
}

template <int C>
__attribute__((always_inline)) inline void Horizontal(const uint16_t* mid, const INT* first,
                                                      const int16_t* w, int taps, INT count,
                                                      BYTE* out) {
    switch (taps) {
        case 1:
            return HorizontalFixed<C, 1>(mid, first, w, taps, count, out);
        case 2:
            return HorizontalFixed<C, 2>(mid, first, w, taps, count, out);
        case 3:
            return HorizontalFixed<C, 3>(mid, first, w, taps, count, out);
        case 4:
            return HorizontalFixed<C, 4>(mid, first, w, taps, count, out);
        default:
            return HorizontalFixed<C, 0>(mid, first, w, taps, count, out);
    }
}

TS_CPU_CLONES
void Horizontal3(const uint16_t* mid, const INT* first, const int16_t* w, int taps, INT count,
                 BYTE* out) {
    Horizontal<3>(mid, first, w, taps, count, out);
}

TS_CPU_CLONES
void Horizontal4(const uint16_t* mid, const INT* first, const int16_t* w, int taps, INT count,
                 BYTE* out) {
    Horizontal<4>(mid, first, w, taps, count, out);
}

#if defined(__x86_64__) && (defined(__clang__) || defined(__GNUC__))
#define TS_RESAMPLE_SSSE3 1
// The horizontal pass for two or three taps with SSSE3, which every x86-64 processor of the last
// fifteen years has: per pixel, the taps' channel values are paired by a byte shuffle and
// multiplied and summed with their weights in one instruction (pairs[x]: w0 w1 w0 w1 w0 w1 0 0,
// then w2 0 w2 0 w2 0 0 0 for a third tap). mid holds at least 16 values more than its pixels
// (the loads read past the last pixel's taps); every pixel but the last is stored as four bytes,
// the fourth overwritten by the next pixel (24 bits) or set opaque (32 bits).
template <int C>
__attribute__((target("ssse3"))) void HorizontalPairs(const uint16_t* mid, const INT* first,
                                                      const int16_t* pairs, bool third, INT count,
                                                      BYTE* out) {
    // Byte indices: channel c of the first tap and of the second (C values on), as pairs;
    // the fourth pair zero (-1 clears a byte).
    const __m128i pair =
        C == 3 ? _mm_setr_epi8(0, 1, 6, 7, 2, 3, 8, 9, 4, 5, 10, 11, -1, -1, -1, -1)
               : _mm_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, -1, -1, -1, -1);
    const __m128i single = _mm_setr_epi8(0, 1, -1, -1, 2, 3, -1, -1, 4, 5, -1, -1, -1, -1, -1, -1);
    const __m128i round = _mm_set1_epi32(1 << (kOutShift - 1));
    const int stride = third ? 16 : 8;
    for (INT x = 0; x < count; ++x, pairs += stride, out += C) {
        const uint16_t* s = mid + ptrdiff_t(first[x]) * C;
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        __m128i acc = _mm_madd_epi16(_mm_shuffle_epi8(v, pair),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs)));
        if (third) {
            v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 2 * C));
            acc = _mm_add_epi32(
                acc, _mm_madd_epi16(_mm_shuffle_epi8(v, single),
                                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(pairs + 8))));
        }
        acc = _mm_srai_epi32(_mm_add_epi32(acc, round), kOutShift);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(acc, acc), acc);
        uint32_t px = uint32_t(_mm_cvtsi128_si32(bytes));
        if (C == 4) px |= 0xFF000000u;
        if (C == 4 || x + 1 < count)
            std::memcpy(out, &px, 4);
        else
            std::memcpy(out, &px, 3);
    }
}

bool HasSsse3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// The same size: the rows copied (32-bit pixels made opaque, as the filtered ones are).
void CopyRows(Surface& surface, const Surface& src, PixelBox box, PixelBox dst, int channels) {
    const size_t bytes = size_t(box.right - box.left) * size_t(channels);
    for (INT y = box.top; y < box.bottom; ++y) {
        BYTE* d = surface.Row(y) + ptrdiff_t(box.left) * channels;
        std::memcpy(d, src.Row(y - dst.top) + ptrdiff_t(box.left - dst.left) * channels, bytes);
        if (channels == 4)
            for (size_t i = 3; i < bytes; i += 4) d[i] = 0xFF;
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
    if (dw == src.Width() && dh == src.Height()) {
        CopyRows(surface, src, box, dst, channels);
        return true;
    }
    const INT from = box.left - dst.left, to = box.right - dst.left;
    try {
        const Taps& horizontal = CachedTaps(src.Width(), dw);
        const Taps& vertical = CachedTaps(src.Height(), dh);
        // Only the source columns the visible destination columns draw on.
        const INT srcFrom = horizontal.first[size_t(from)];
        const INT srcTo = horizontal.first[size_t(to - 1)] + horizontal.count;
        const size_t values = size_t(srcTo - srcFrom) * size_t(channels);
        std::vector<uint16_t> mid(values + 16);  // the vector pass reads past the end
        std::vector<uint32_t> acc(vertical.count > 4 ? values : 0);
        std::vector<const BYTE*> rows(size_t(vertical.count));
        std::vector<INT> first(size_t(to - from));
        for (INT x = from; x < to; ++x)
            first[size_t(x - from)] = horizontal.first[size_t(x)] - srcFrom;
        const int16_t* hw = &horizontal.weight[size_t(from) * size_t(horizontal.count)];
#ifdef TS_RESAMPLE_SSSE3
        // Two or three taps (every resize after the decoder's DCT scaling): the weights laid
        // out for the vector pass.
        const bool vector = HasSsse3() && (horizontal.count == 2 || horizontal.count == 3);
        const bool third = horizontal.count == 3;
        std::vector<int16_t> pairs(vector ? size_t(to - from) * (third ? 16 : 8) : 0);
        for (size_t x = 0; vector && x < size_t(to - from); ++x) {
            const int16_t* w = hw + x * size_t(horizontal.count);
            int16_t* p = &pairs[x * (third ? 16 : 8)];
            for (int c = 0; c < 3; ++c) {
                p[2 * c] = w[0];
                p[2 * c + 1] = w[1];
                if (third) p[8 + 2 * c] = w[2];
            }
        }
#endif
        for (INT y = box.top; y < box.bottom; ++y) {
            const INT dy = y - dst.top;
            const INT sy = vertical.first[size_t(dy)];
            for (INT k = 0; k < vertical.count; ++k)
                rows[size_t(k)] = src.Row(sy + k) + ptrdiff_t(srcFrom) * channels;
            Vertical(rows.data(), vertical.count,
                     &vertical.weight[size_t(dy) * size_t(vertical.count)], values, mid.data(),
                     acc.data());
            BYTE* d = surface.Row(y) + ptrdiff_t(box.left) * channels;
#ifdef TS_RESAMPLE_SSSE3
            if (vector) {
                if (channels == 3)
                    HorizontalPairs<3>(mid.data(), first.data(), pairs.data(), third, to - from, d);
                else
                    HorizontalPairs<4>(mid.data(), first.data(), pairs.data(), third, to - from, d);
                continue;
            }
#endif
            if (channels == 3)
                Horizontal3(mid.data(), first.data(), hw, horizontal.count, to - from, d);
            else
                Horizontal4(mid.data(), first.data(), hw, horizontal.count, to - from, d);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

}  // namespace tsgdip
