// TextLayout: a string laid out in lines of placed glyphs, measured and drawn the same way.
#pragma once

#include <memory>
#include <vector>

#include "font_objects.h"
#include "graphics.h"

namespace tsgdip {

class TextLayout {
  public:
    // Lays out length UTF-16 units; lines break at '\n' ('\r' is dropped). Trailing spaces of
    // a line count for its width only with measureTrailingSpaces.
    TextLayout(const GpFont& font, const WCHAR* text, INT length, const GpStringFormat& format);

    // The box of all lines at origin (x, y), padding included; 0 x 0 for an empty text.
    Gdiplus::RectF Box(double x, double y) const;
    INT LineCount() const { return INT(lines_.size()); }
    // Blends the glyphs (and underline/strikeout) in color onto surface, clipped to clip.
    void Draw(Surface& surface, double x, double y, ARGB color, const PixelBox& clip) const;

  private:
    struct Placed {
        std::shared_ptr<const GlyphImage> glyph;
        double penX;
    };
    struct Line {
        std::vector<Placed> glyphs;
        double width = 0;     // measured width, without padding
        double inkWidth = 0;  // width including trailing spaces, for the decorations
    };

    const GpFont& font_;
    double pad_ = 0;
    double lineHeight_ = 0;
    double ascent_ = 0;
    std::vector<Line> lines_;
};

}  // namespace tsgdip
