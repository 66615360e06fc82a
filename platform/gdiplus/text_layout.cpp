// TextLayout: UTF-16 decoding, glyph placement with design advances, decoration lines.
#include "text_layout.h"

#include <algorithm>
#include <cmath>

namespace tsgdip {

using namespace Gdiplus;

// Turns UTF-16 text into lines of positioned glyphs once, in the constructor, so that measuring
// and drawing work from the same numbers. Font design units are scaled by em size over units per
// em, and pen positions stay fractional until Draw rounds them to pixels. Box reads the stored
// line widths, while Draw blends each glyph's coverage and then fills the decoration bars. The
// font is held by reference and read again in Draw, so it must outlive the layout.
TextLayout::TextLayout(const GpFont& font, const WCHAR* text, INT length,
                       const GpStringFormat& format)
    : font_(font) {
    FontFace& face = *font.face;
    const double em = font.emPixels;
    const double scale = em / face.UnitsPerEm();
    pad_ = format.padding ? em / 6 : 0;
    lineHeight_ = face.LineSpacing() * scale;
    ascent_ = face.Ascent() * scale;
    // No line is created here, which is what makes Box return a 0 x 0 rectangle without padding.
    if (length <= 0) return;
    // Bold and italic are synthesised only when the face has no such design of its own; otherwise
    // the effect would be applied twice.
    const bool embolden = (font.style & FontStyleBold) && !face.HasBold();
    const bool slant = (font.style & FontStyleItalic) && !face.HasItalic();
    const bool trailing = (format.flags & StringFormatFlagsMeasureTrailingSpaces) != 0;

    lines_.emplace_back();
    double pen = 0, widthToLastInk = 0;
    auto finishLine = [&] {
        Line& line = lines_.back();
        line.inkWidth = pen;
        line.width = trailing ? pen : widthToLastInk;
    };
    for (INT i = 0; i < length; ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        if (cp == u'\r') continue;
        if (cp == u'\n') {
            finishLine();
            // A final '\n' therefore leaves an empty last line, which still adds to the height.
            lines_.emplace_back();
            pen = widthToLastInk = 0;
            continue;
        }
        if (cp == u'\t') cp = u' ';
        auto glyph = face.Glyph(cp, em, embolden, slant);
        lines_.back().glyphs.push_back({glyph, pen});
        pen += glyph->advance;
        if (cp != u' ' && cp != 0xA0) widthToLastInk = pen;
    }
    finishLine();
}

RectF TextLayout::Box(double x, double y) const {
    if (lines_.empty()) return RectF(REAL(x), REAL(y), 0, 0);
    double width = 0;
    for (const Line& line : lines_) width = std::max(width, line.width);
    return RectF(REAL(x), REAL(y), REAL(width + 2 * pad_), REAL(lineHeight_ * lines_.size()));
}

void TextLayout::Draw(Surface& surface, double x, double y, ARGB color,
                      const PixelBox& clip) const {
    if ((color >> 24) == 0) return;
    const FontFace& face = *font_.face;
    const double scale = font_.emPixels / face.UnitsPerEm();
    for (size_t i = 0; i < lines_.size(); ++i) {
        const Line& line = lines_[i];
        const double originX = x + pad_;
        const double baseline = y + ascent_ + lineHeight_ * double(i);
        // Rounded once per line, so all its glyphs sit on the same pixel row.
        const INT baselinePixel = INT(std::lround(baseline));
        for (const Placed& p : line.glyphs) {
            const GlyphImage& g = *p.glyph;
            if (g.width == 0 || g.height == 0) continue;
            const INT gx = INT(std::lround(originX + p.penX)) + g.left;
            const INT gy = baselinePixel - g.top;
            BlendMask(surface, gx, gy, g.coverage.data(), g.width, g.height, g.width, color, clip);
        }
        // Decorations run under the whole line, as thick as the font says (at least a pixel).
        auto decorate = [&](int position, int thickness) {
            // Positions count upwards from the baseline to the bar's centre. With scale 0.02,
            // position -100 and thickness 50, top is baseline + 2 - 0.5.
            const double top = baseline - position * scale - thickness * scale / 2;
            const INT t = std::max(1, INT(std::lround(thickness * scale)));
            const INT y0 = INT(std::lround(top));
            const PixelBox box{INT(std::lround(originX)), y0,
                               INT(std::lround(originX + line.inkWidth)), y0 + t};
            FillBox(surface, box.Intersect(clip), color);
        };
        if (font_.style & FontStyleUnderline)
            decorate(face.UnderlinePosition(), face.UnderlineThickness());
        if (font_.style & FontStyleStrikeout)
            decorate(face.StrikeoutPosition(), face.StrikeoutThickness());
    }
}

}  // namespace tsgdip
