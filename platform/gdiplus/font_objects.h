// What the GpFontFamily, GpFont and GpStringFormat handles point at.
#pragma once

#include <memory>

#include "font_registry.h"
#include "tsgdiplus/types.h"

struct GpFontFamily {
    std::shared_ptr<const tsgdip::FontFamilyEntry> family;
};

struct GpFont {
    std::shared_ptr<const tsgdip::FontFamilyEntry> family;
    tsgdip::FontFace* face = nullptr;  // process lifetime
    Gdiplus::REAL size = 0;
    INT style = 0;
    INT unit = 0;
    double emPixels = 0;  // at 96 dots per inch
};

struct GpStringFormat {
    INT flags = 0;
    bool padding = true;  // 1/6 em before and after each line
    bool shared = false;  // a generic format: deleting it does nothing
};
