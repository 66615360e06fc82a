// FontRegistry: fontconfig matching with a check of what was matched, FreeType face loading.
#include "font_registry.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdlib>
#include <map>
#include <mutex>

#include "tscom/kernel.h"

namespace tsgdip {

struct FontRegistry::State {
    std::mutex mutex;  // guards everything below, and fontconfig and FreeType library calls
    FT_Library library = nullptr;
    bool fontconfigReady = false;
    // Requested name, lower-cased -> family (null: not found).
    std::map<std::string, std::shared_ptr<const FontFamilyEntry>> families;
    // (family, style bits) -> face.
    std::map<std::pair<std::string, int>, FontFace*> faces;
    // (file, index) -> face, so that two requests that land on one file share it.
    std::map<std::pair<std::string, int>, FontFace*> files;
};

FontRegistry& FontRegistry::Instance() {
    static FontRegistry* registry = new FontRegistry;
    return *registry;
}

FontRegistry::FontRegistry() : state_(new State) {
    state_->fontconfigReady = FcInit() == FcTrue;
    if (FT_Init_FreeType(&state_->library) != 0) state_->library = nullptr;
    // fontconfig keeps its configuration until FcFini; give it back at exit (under the mutex,
    // so that no lookup runs meanwhile; later lookups find nothing). Loaded faces stay usable.
    std::atexit([] {
        State& state = *Instance().state_;
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.fontconfigReady) FcFini();
        state.fontconfigReady = false;
    });
}

namespace {

std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return out;
}

bool SameName(const FcChar8* a, const FcChar8* b) {
    return FcStrCmpIgnoreCase(a, b) == 0;
}

// fontconfig always matches some font: after substitution the requested family and the
// families it is an alias of (the metric-compatible ones) carry a strong binding, the generic
// fallbacks a weak one. The match counts only when one of its family names is strongly bound.
std::string ResolveFamily(const std::string& name) {
    std::string resolved;
    FcPattern* pattern = FcPatternCreate();
    if (!pattern) return resolved;
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);

    std::vector<const FcChar8*> strong;
    FcPatternIter it;
    FcPatternIterStart(pattern, &it);
    if (FcPatternFindIter(pattern, &it, FC_FAMILY)) {
        const int count = FcPatternIterValueCount(pattern, &it);
        for (int i = 0; i < count; ++i) {
            FcValue value;
            FcValueBinding binding;
            if (FcPatternIterGetValue(pattern, &it, i, &value, &binding) == FcResultMatch &&
                value.type == FcTypeString && binding != FcValueBindingWeak)
                strong.push_back(value.u.s);
        }
    }

    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    if (match) {
        FcChar8* family = nullptr;
        for (int i = 0;
             resolved.empty() && FcPatternGetString(match, FC_FAMILY, i, &family) == FcResultMatch;
             ++i)
            for (const FcChar8* s : strong)
                if (SameName(family, s)) {
                    resolved = reinterpret_cast<const char*>(family);
                    break;
                }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    return resolved;
}

}  // namespace

std::shared_ptr<const FontFamilyEntry> FontRegistry::Family(const std::string& name) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    const std::string key = Lower(name);
    auto it = state_->families.find(key);
    if (it != state_->families.end()) return it->second;
    std::shared_ptr<const FontFamilyEntry> entry;
    if (state_->fontconfigReady && !name.empty()) {
        std::string resolved = ResolveFamily(name);
        if (!resolved.empty()) entry = std::make_shared<FontFamilyEntry>(FontFamilyEntry{resolved});
    }
    if (!entry) {
        std::string line = "tsgdiplus: font family not found: " + name + "\n";
        OutputDebugStringA(line.c_str());
    }
    state_->families.emplace(key, entry);
    return entry;
}

FontFace* FontRegistry::Face(const FontFamilyEntry& family, int styleBits) {
    styleBits &= 3;
    std::lock_guard<std::mutex> lock(state_->mutex);
    const auto key = std::make_pair(family.name, styleBits);
    auto it = state_->faces.find(key);
    if (it != state_->faces.end()) return it->second;

    FontFace* face = nullptr;
    FcPattern* pattern = FcPatternCreate();
    if (pattern && state_->library && state_->fontconfigReady) {
        FcPatternAddString(pattern, FC_FAMILY,
                           reinterpret_cast<const FcChar8*>(family.name.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT,
                            (styleBits & 1) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddInteger(pattern, FC_SLANT, (styleBits & 2) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(nullptr, pattern, &result);
        FcChar8* file = nullptr;
        FcChar8* matchedFamily = nullptr;
        int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
        if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch &&
            FcPatternGetString(match, FC_FAMILY, 0, &matchedFamily) == FcResultMatch &&
            SameName(matchedFamily, reinterpret_cast<const FcChar8*>(family.name.c_str()))) {
            FcPatternGetInteger(match, FC_INDEX, 0, &index);
            FcPatternGetInteger(match, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(match, FC_SLANT, 0, &slant);
            const auto fileKey = std::make_pair(std::string(reinterpret_cast<char*>(file)), index);
            auto known = state_->files.find(fileKey);
            if (known != state_->files.end()) {
                face = known->second;
            } else {
                FT_Face ftFace = nullptr;
                if (FT_New_Face(state_->library, fileKey.first.c_str(), index, &ftFace) == 0) {
                    face =
                        new FontFace(ftFace, weight >= FC_WEIGHT_DEMIBOLD, slant != FC_SLANT_ROMAN);
                    state_->files.emplace(fileKey, face);
                }
            }
        }
        if (match) FcPatternDestroy(match);
    }
    if (pattern) FcPatternDestroy(pattern);
    // A failure is not cached: the next font creation tries again.
    if (face) state_->faces.emplace(key, face);
    return face;
}

}  // namespace tsgdip
