// Pixel blending, rectangle fills, bilinear scaled drawing and mask blending.
#include "graphics.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "pixel_format.h"

namespace tsgdip {

using namespace Gdiplus;

// Disjoint boxes are not normalised: {0,0,4,4} with {6,0,8,4} gives left 6 and right 4, so callers
// test Empty() before using the result.
PixelBox PixelBox::Intersect(const PixelBox& o) const {
    return {std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
            std::min(bottom, o.bottom)};
}

namespace {

// Avoids a division per channel. Full alpha times full coverage must stay opaque: 65025 + 1 + 254
// = 65280, and 65280 >> 8 = 255.
inline unsigned Div255(unsigned v) {
    return (v + 1 + (v >> 8)) >> 8;
}  // v / 255, rounded

inline PixelBox Bounds(const Surface& s) {
    return {0, 0, s.Width(), s.Height()};
}

// Source-over of (color, alpha) over dst, both ARGB with straight alpha.
inline ARGB Over(ARGB dst, ARGB color, unsigned alpha) {
    const unsigned da = dst >> 24;
    const unsigned inv = 255 - alpha;
    // Over an opaque destination the result stays opaque: with alpha 128, inv is 127, Div255(255 *
    // 127) is 127, and 128 + 127 = 255.
    const unsigned outA = alpha + Div255(da * inv);
    // outA is part of the divisor in channel below, so zero has to leave here.
    if (outA == 0) return 0;
    auto channel = [&](int shift) {
        const unsigned s = (color >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        return (s * alpha * 255 + d * da * inv + outA * 255 / 2) / (outA * 255);
    };
    return (ARGB(outA) << 24) | (channel(16) << 16) | (channel(8) << 8) | channel(0);
}

}  // namespace

void BlendPixel(BYTE* p, PixelFormat format, ARGB color, unsigned coverage) {
    // Both factors are expected in 0..255. Colour alpha 128 at coverage 128 gives 16384, which
    // becomes 64.
    const unsigned alpha = Div255((color >> 24) * coverage);
    if (alpha == 0) return;
    // Reached only when colour alpha and coverage are both 255; the destination then contributes
    // nothing and need not be read.
    if (alpha == 255) {
        WritePixel(p, format, color | 0xFF000000u);
        return;
    }
    // Must come before the byte-wise path: this format also has at least three bytes per pixel,
    // but its destination alpha has to take part in the blend.
    if (format == PixelFormat32bppARGB) {
        WritePixel(p, format, Over(ReadPixel(p, format), color, alpha));
        return;
    }
    const int bpp = BytesPerPixel(format);
    if (bpp >= 3) {
        // B, G, R bytes in place.
        const unsigned inv = 255 - alpha;
        // alpha + inv is 255, so the sum never exceeds 65025. Colour byte 200 at alpha 64 over 100
        // gives 12800 + 19100 = 31900, stored as 125.
        p[0] = BYTE(Div255((color & 0xFF) * alpha + p[0] * inv));
        p[1] = BYTE(Div255(((color >> 8) & 0xFF) * alpha + p[1] * inv));
        p[2] = BYTE(Div255(((color >> 16) & 0xFF) * alpha + p[2] * inv));
        return;
    }
    // Smaller pixels pack their channels across byte boundaries, so they are unpacked to ARGB,
    // blended and packed again.
    WritePixel(p, format, Over(ReadPixel(p, format), color, alpha));
}

void FillBox(Surface& surface, PixelBox box, ARGB color) {
    // Clipping first keeps the row and column arithmetic below inside the surface.
    box = box.Intersect(Bounds(surface));
    if (box.Empty() || (color >> 24) == 0) return;
    const PixelFormat format = surface.Format();
    const int bpp = BytesPerPixel(format);
    // Gives the same pixels as BlendPixel at full alpha, but converts the colour to the surface
    // format only once.
    if ((color >> 24) == 0xFF) {
        // Opaque: write one pixel, then replicate it along the row.
        BYTE pixel[4];
        WritePixel(pixel, format, color);
        for (INT y = box.top; y < box.bottom; ++y) {
            BYTE* p = surface.Row(y) + ptrdiff_t(box.left) * bpp;
            for (INT x = box.left; x < box.right; ++x, p += bpp)
                for (int i = 0; i < bpp; ++i) p[i] = pixel[i];
        }
        return;
    }
    for (INT y = box.top; y < box.bottom; ++y) {
        BYTE* p = surface.Row(y) + ptrdiff_t(box.left) * bpp;
        // Coverage 255 leaves the colour's own alpha unchanged.
        for (INT x = box.left; x < box.right; ++x, p += bpp) BlendPixel(p, format, color, 255);
    }
}

void BlendMask(Surface& surface, INT x, INT y, const BYTE* mask, INT maskWidth, INT maskHeight,
               INT maskPitch, ARGB color, const PixelBox& clip) {
    if ((color >> 24) == 0) return;
    const PixelBox box =
        PixelBox{x, y, x + maskWidth, y + maskHeight}.Intersect(clip).Intersect(Bounds(surface));
    if (box.Empty()) return;
    const PixelFormat format = surface.Format();
    const int bpp = BytesPerPixel(format);
    for (INT py = box.top; py < box.bottom; ++py) {
        // Skips the mask rows and columns that were clipped away: with x = -3 and box.left = 0,
        // reading starts at mask column 3. Rows advance by maskPitch, which may differ from
        // maskWidth.
        const BYTE* m = mask + ptrdiff_t(py - y) * maskPitch + (box.left - x);
        BYTE* p = surface.Row(py) + ptrdiff_t(box.left) * bpp;
        for (INT px = box.left; px < box.right; ++px, ++m, p += bpp)
            if (*m) BlendPixel(p, format, color, *m);
    }
}

void DrawScaled(Surface& surface, const Surface& src, PixelBox dst) {
    // Size is taken before clipping, so a picture partly off the surface keeps its scale.
    const INT dw = dst.right - dst.left, dh = dst.bottom - dst.top;
    if (dw <= 0 || dh <= 0) return;
    const PixelBox box = dst.Intersect(Bounds(surface));
    if (box.Empty()) return;
    const PixelFormat df = surface.Format(), sf = src.Format();
    const int dbpp = BytesPerPixel(df), sbpp = BytesPerPixel(sf);
    const bool alpha = HasAlpha(sf);

    // At equal size each destination pixel maps to exactly one source pixel, so no filtering is
    // needed; only the clipped offset into the source matters.
    if (dw == src.Width() && dh == src.Height()) {
        for (INT y = box.top; y < box.bottom; ++y) {
            const BYTE* s = src.Row(y - dst.top) + ptrdiff_t(box.left - dst.left) * sbpp;
            BYTE* d = surface.Row(y) + ptrdiff_t(box.left) * dbpp;
            // Without source alpha nothing is blended, so whole rows are converted at once.
            if (!alpha) {
                ConvertRow(s, sf, d, df, box.right - box.left);
                continue;
            }
            for (INT x = box.left; x < box.right; ++x, s += sbpp, d += dbpp) {
                const ARGB c = ReadPixel(s, sf);
                BlendPixel(d, df, c, 255);
            }
        }
        return;
    }

    // Bilinear: destination pixel centres mapped onto source pixel centres, edges clamped.
    // Columns' source positions and weights are computed once.
    const double sx = double(src.Width()) / dw, sy = double(src.Height()) / dh;
    // The two source columns blended for one destination column; x0 gets the remaining 256 - w1.
    struct Tap {
        INT x0, x1;
        unsigned w1;  // weight of x1 in 1/256
    };
    std::vector<Tap> taps(size_t(box.right - box.left));
    for (INT x = box.left; x < box.right; ++x) {
        // Going from 4 to 8 columns, sx is 0.5: x = 3 maps to 1.25, giving x0 = 1, x1 = 2 and w1 =
        // 64, while x = 0 maps to -0.25 and is clamped to 0.
        double fx = (x - dst.left + 0.5) * sx - 0.5;
        // Once fx is not negative, the INT conversion below acts as a floor. The source must be at
        // least one pixel wide for the clamp range to be valid.
        fx = std::clamp(fx, 0.0, double(src.Width() - 1));
        const INT x0 = INT(fx);
        // On the last column x1 falls back to x0, so no read goes past the row. The weight can
        // round up to 256, which leaves x0 a weight of 0.
        taps[size_t(x - box.left)] = {x0, std::min(x0 + 1, src.Width() - 1),
                                      unsigned(std::lround((fx - x0) * 256))};
    }
    for (INT y = box.top; y < box.bottom; ++y) {
        double fy = (y - dst.top + 0.5) * sy - 0.5;
        fy = std::clamp(fy, 0.0, double(src.Height() - 1));
        const INT y0 = INT(fy), y1 = std::min(y0 + 1, src.Height() - 1);
        const unsigned wy1 = unsigned(std::lround((fy - y0) * 256)), wy0 = 256 - wy1;
        const BYTE* r0 = src.Row(y0);
        const BYTE* r1 = src.Row(y1);
        BYTE* d = surface.Row(y) + ptrdiff_t(box.left) * dbpp;
        // Only four source pixels are read per destination pixel, whatever the scale, so strong
        // reductions skip source pixels.
        for (const Tap& t : taps) {
            const unsigned wx1 = t.w1, wx0 = 256 - wx1;
            const ARGB c00 = ReadPixel(r0 + ptrdiff_t(t.x0) * sbpp, sf);
            const ARGB c01 = ReadPixel(r0 + ptrdiff_t(t.x1) * sbpp, sf);
            const ARGB c10 = ReadPixel(r1 + ptrdiff_t(t.x0) * sbpp, sf);
            const ARGB c11 = ReadPixel(r1 + ptrdiff_t(t.x1) * sbpp, sf);
            ARGB out = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                const unsigned top = ((c00 >> shift) & 0xFF) * wx0 + ((c01 >> shift) & 0xFF) * wx1;
                const unsigned bottom =
                    ((c10 >> shift) & 0xFF) * wx0 + ((c11 >> shift) & 0xFF) * wx1;
                // The weights multiply to 65536 in total, so the shift by 16 normalises and 1 <<
                // 15 rounds to nearest. The largest sum, 255 * 65536 + 32768, fits in 32 bits.
                out |= ARGB(((top * wy0 + bottom * wy1) + (1u << 15)) >> 16) << shift;
            }
            // Alpha was interpolated along with the colours, so the filtered pixel carries its own
            // blend strength.
            if (alpha)
                BlendPixel(d, df, out, 255);
            else
                WritePixel(d, df, out);
            d += dbpp;
        }
    }
}

}  // namespace tsgdip
