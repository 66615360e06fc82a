// FontRegistry: font family names resolved through fontconfig, and the faces behind them,
// loaded once per process.
#pragma once

#include <memory>
#include <string>

#include "font_face.h"

namespace tsgdip {

// A resolved family. Immutable once made; shared by every GpFontFamily and GpFont of it.
struct FontFamilyEntry {
    std::string name;  // the family fontconfig resolved to, UTF-8
};

// Thread-safe. Results (found or not) are cached for the life of the process, so a family
// looked up per frame costs one map lookup.
class FontRegistry {
  public:
    static FontRegistry& Instance();

    // The family for a requested name (UTF-8), or null when fontconfig neither has it nor maps
    // it to a metric-compatible family.
    std::shared_ptr<const FontFamilyEntry> Family(const std::string& name);
    // The face of family for the style bits bold (1) and italic (2); the closest face of the
    // family when it has no such style (its HasBold/HasItalic tell what to synthesise). Null
    // when no face can be loaded. Faces live as long as the process.
    FontFace* Face(const FontFamilyEntry& family, int styleBits);

  private:
    FontRegistry();
    struct State;
    State* state_;  // never destroyed: faces stay valid during static destruction
};

}  // namespace tsgdip
