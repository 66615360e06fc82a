// FontFace: one FreeType face, loaded once per process, with its metrics and a cache of
// rendered glyphs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "tscom/types.h"

typedef struct FT_FaceRec_* FT_Face;

namespace tsgdip {

// A rendered glyph: an 8-bit coverage bitmap placed relative to the pen on the baseline.
struct GlyphImage {
    INT left = 0;  // pixels right of the pen
    INT top = 0;   // pixels above the baseline
    INT width = 0;
    INT height = 0;
    std::vector<BYTE> coverage;  // width x height, rows top-down
    double advance = 0;          // pixels
};

// Thread-safe: glyph rendering is serialised on the face's own mutex; the returned glyphs are
// immutable and may be used after the call on any thread.
class FontFace {
  public:
    // Takes ownership of face. hasBold/hasItalic: the face's own style, so that the rest is
    // synthesised.
    FontFace(FT_Face face, bool hasBold, bool hasItalic);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    bool HasBold() const { return hasBold_; }
    bool HasItalic() const { return hasItalic_; }

    // Design metrics in font units.
    int UnitsPerEm() const { return unitsPerEm_; }
    int Ascent() const { return ascent_; }
    int Descent() const { return descent_; }
    int LineSpacing() const { return lineSpacing_; }
    int UnderlinePosition() const { return underlinePosition_; }  // above the baseline
    int UnderlineThickness() const { return underlineThickness_; }
    int StrikeoutPosition() const { return strikeoutPosition_; }  // above the baseline
    int StrikeoutThickness() const { return strikeoutThickness_; }

    // The glyph for a code point at emPixels, emboldened and/or slanted on request. Never null:
    // a code point the face lacks gives its missing-glyph box, a failure an empty glyph.
    std::shared_ptr<const GlyphImage> Glyph(char32_t codepoint, double emPixels, bool embolden,
                                            bool slant);

  private:
    std::shared_ptr<const GlyphImage> Render(char32_t codepoint, double emPixels, bool embolden,
                                             bool slant);

    const bool hasBold_;
    const bool hasItalic_;
    int unitsPerEm_ = 2048;
    int ascent_ = 0;
    int descent_ = 0;
    int lineSpacing_ = 0;
    int underlinePosition_ = 0;
    int underlineThickness_ = 0;
    int strikeoutPosition_ = 0;
    int strikeoutThickness_ = 0;

    std::mutex mutex_;
    FT_Face face_;  // with mutex_
    std::unordered_map<unsigned long long, std::shared_ptr<const GlyphImage>>
        cache_;  // with mutex_
};

}  // namespace tsgdip
