// FontFace: metrics from the OS/2 and hhea tables, glyph rendering and caching.
#include "font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tsgdip {

namespace {

// Glyphs of sizes up to this many pixels per em are cached; larger ones are rendered each time.
constexpr double kMaxCachedEm = 256;
// The cache is emptied when it grows past this many glyphs.
constexpr size_t kMaxCachedGlyphs = 8192;

}  // namespace

FontFace::FontFace(FT_Face face, bool hasBold, bool hasItalic)
    : hasBold_(hasBold), hasItalic_(hasItalic), face_(face) {
    unitsPerEm_ = face->units_per_EM ? face->units_per_EM : 2048;
    const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    const auto* hhea = static_cast<const TT_HoriHeader*>(FT_Get_Sfnt_Table(face, FT_SFNT_HHEA));
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        ascent_ = os2->usWinAscent;
        descent_ = os2->usWinDescent;
        strikeoutPosition_ = os2->yStrikeoutPosition;
        strikeoutThickness_ = os2->yStrikeoutSize;
    } else {
        ascent_ = face->ascender;
        descent_ = -face->descender;
    }
    // The line spacing is the larger of the cell height and the typographic line height.
    lineSpacing_ = ascent_ + descent_;
    if (hhea)
        lineSpacing_ = std::max(lineSpacing_, hhea->Ascender - hhea->Descender + hhea->Line_Gap);
    if (strikeoutThickness_ <= 0) {
        strikeoutThickness_ = std::max(1, unitsPerEm_ / 20);
        strikeoutPosition_ = ascent_ * 3 / 10;
    }
    underlinePosition_ = face->underline_position;
    underlineThickness_ =
        face->underline_thickness > 0 ? face->underline_thickness : std::max(1, unitsPerEm_ / 20);
}

FontFace::~FontFace() {
    FT_Done_Face(face_);
}

std::shared_ptr<const GlyphImage> FontFace::Glyph(char32_t codepoint, double emPixels,
                                                  bool embolden, bool slant) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (emPixels > kMaxCachedEm) return Render(codepoint, emPixels, embolden, slant);
    const unsigned long long key = (unsigned long long)(codepoint & 0x1FFFFF) |
                                   ((unsigned long long)std::lround(emPixels * 64) << 21) |
                                   ((unsigned long long)embolden << 62) |
                                   ((unsigned long long)slant << 63);
    auto it = cache_.find(key);
    if (it != cache_.end()) return it->second;
    if (cache_.size() >= kMaxCachedGlyphs) cache_.clear();
    auto glyph = Render(codepoint, emPixels, embolden, slant);
    cache_.emplace(key, glyph);
    return glyph;
}

// With mutex_ held.
std::shared_ptr<const GlyphImage> FontFace::Render(char32_t codepoint, double emPixels,
                                                   bool embolden, bool slant) {
    auto glyph = std::make_shared<GlyphImage>();
    // 72 dots per inch makes one point one pixel, so the char size is the em in pixels.
    if (FT_Set_Char_Size(face_, 0, FT_F26Dot6(std::lround(emPixels * 64)), 72, 72) != 0)
        return glyph;
    const FT_UInt index = FT_Get_Char_Index(face_, codepoint);
    // Light hinting fits glyphs vertically only, so advances stay the design ones and the
    // measured width matches the drawn one.
    if (FT_Load_Glyph(face_, index, FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP) != 0) return glyph;
    FT_GlyphSlot slot = face_->glyph;
    glyph->advance = double(slot->linearHoriAdvance) / 65536.0;
    if (embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
        const FT_Pos strength = FT_Pos(std::lround(emPixels * 64 / 24));
        FT_Outline_EmboldenXY(&slot->outline, strength, strength);
        glyph->advance += emPixels / 24;
    }
    if (slant && slot->format == FT_GLYPH_FORMAT_OUTLINE) FT_GlyphSlot_Oblique(slot);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return glyph;
    const FT_Bitmap& bm = slot->bitmap;
    glyph->left = slot->bitmap_left;
    glyph->top = slot->bitmap_top;
    glyph->width = INT(bm.width);
    glyph->height = INT(bm.rows);
    glyph->coverage.resize(size_t(bm.width) * bm.rows);
    for (unsigned y = 0; y < bm.rows; ++y) {
        const unsigned char* row = bm.pitch >= 0
                                       ? bm.buffer + size_t(y) * bm.pitch
                                       : bm.buffer + size_t(bm.rows - 1 - y) * size_t(-bm.pitch);
        std::memcpy(glyph->coverage.data() + size_t(y) * bm.width, row, bm.width);
    }
    return glyph;
}

}  // namespace tsgdip
