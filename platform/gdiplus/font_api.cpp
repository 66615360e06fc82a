// Flat font, string format and text calls.
#include <algorithm>
#include <cmath>
#include <new>

#include "brush.h"
#include "font_objects.h"
#include "graphics.h"
#include "startup.h"
#include "text_layout.h"
#include "tscom/strings.h"
#include "tsgdiplus/flat.h"

namespace tsgdip {
namespace {

// Makes, queries and deletes font families, fonts and string formats, and measures and draws text
// with them. A family comes from FontRegistry by name, and a font takes its face from that family
// and its pixel size from the unit. Measuring and drawing check their arguments through
// TextArguments, then build the same kind of TextLayout, so both see the same lines. Creating
// calls null their output before any other check can fail. The two generic formats are static
// objects handed to every caller, marked shared so that deleting them leaves them intact.
GpStringFormat g_genericDefault{0, true, true};
// Without padding, and with a flag that makes GdipDrawString skip clipping to the layout
// rectangle.
GpStringFormat g_genericTypographic{Gdiplus::StringFormatFlagsNoFitBlackBox |
                                        Gdiplus::StringFormatFlagsLineLimit |
                                        Gdiplus::StringFormatFlagsNoClip,
                                    false, true};

// Pixels per unit at 96 dots per inch; 0 for a unit fonts cannot use.
double PixelsPerUnit(INT unit) {
    // Multiplying a size by this gives pixels: 12 points become 12 * 96 / 72 = 16.
    switch (unit) {
        case Gdiplus::UnitWorld:
        case Gdiplus::UnitPixel:
            return 1;
        case Gdiplus::UnitPoint:
            return 96.0 / 72.0;
        case Gdiplus::UnitInch:
            return 96.0;
        case Gdiplus::UnitDocument:
            return 96.0 / 300.0;
        case Gdiplus::UnitMillimeter:
            return 96.0 / 25.4;
        default:
            return 0;
    }
}

// Checks the common arguments of measuring and drawing; computes the length.
Status TextArguments(GpGraphics* graphics, const WCHAR* string, INT* length, const GpFont* font,
                     const Gdiplus::RectF* layoutRect) {
    if (!IsStarted()) return Gdiplus::GdiplusNotInitialized;
    // A length of -1 means null-terminated and is replaced below by the real count, through the
    // pointer, so callers must run this before they use their length.
    if (!graphics || !string || !font || !font->face || !layoutRect || *length < -1)
        return Gdiplus::InvalidParameter;
    if (*length == -1) *length = lstrlenW(string);
    if (graphics->surface->Locked()) return Gdiplus::WrongState;
    return Gdiplus::Ok;
}

// A rectangle limits text only when both sides are positive. A width of 200 with a height of 0
// therefore limits neither direction.
bool Bounded(const Gdiplus::RectF& r) {
    return r.Width > 0 && r.Height > 0;
}

}  // namespace
}  // namespace tsgdip

namespace Gdiplus {

using tsgdip::FontRegistry;

Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* fontCollection,
                                    GpFontFamily** fontFamily) {
    if (!fontFamily) return InvalidParameter;
    *fontFamily = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    // Only lookup without a font collection is supported, so a non-null collection is refused.
    if (!name || fontCollection) return InvalidParameter;
    auto family = FontRegistry::Instance().Family(TsUtf16ToUtf8(name));
    if (!family) return FontFamilyNotFound;
    auto* f = new (std::nothrow) GpFontFamily;
    if (!f) return OutOfMemory;
    // The entry is shared, so fonts made from this handle keep it after the handle is deleted.
    f->family = std::move(family);
    *fontFamily = f;
    return Ok;
}

Status GdipGetFamilyName(const GpFontFamily* family, WCHAR name[32], LANGID) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!family || !name) return InvalidParameter;
    // This gives the resolved name, which can differ from the requested one. The buffer holds 32
    // WCHARs with the terminator, so a longer name is cut to 31.
    StringCchCopyW(name, 32, TsUtf8ToUtf16(family->family->name).c_str());
    return Ok;
}

Status GdipDeleteFontFamily(GpFontFamily* fontFamily) {
    if (!fontFamily) return InvalidParameter;
    delete fontFamily;
    return Ok;
}

Status GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style, INT unit,
                      GpFont** font) {
    if (!font) return InvalidParameter;
    *font = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    const double perUnit = tsgdip::PixelsPerUnit(unit);
    // Writing the test as !(emSize > 0) rejects NaN as well as zero and negative sizes.
    if (!fontFamily || !(emSize > 0) || std::isinf(emSize) || perUnit == 0) return InvalidParameter;
    // Only the bold and italic bits choose a face; the full style is still stored in the font
    // below.
    tsgdip::FontFace* face = FontRegistry::Instance().Face(*fontFamily->family, style & 3);
    if (!face) return FontStyleNotFound;
    auto* f = new (std::nothrow) GpFont;
    if (!f) return OutOfMemory;
    f->family = fontFamily->family;
    f->face = face;
    f->size = emSize;
    f->style = style;
    f->unit = unit;
    // The caller's size and unit are kept beside the pixel size, so GdipGetFontSize returns the
    // number that was passed in.
    f->emPixels = double(emSize) * perUnit;
    *font = f;
    return Ok;
}

Status GdipGetFontSize(GpFont* font, REAL* size) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!font || !size) return InvalidParameter;
    *size = font->size;
    return Ok;
}

Status GdipGetFontStyle(GpFont* font, INT* style) {
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    if (!font || !style) return InvalidParameter;
    *style = font->style;
    return Ok;
}

Status GdipDeleteFont(GpFont* font) {
    if (!font) return InvalidParameter;
    // The face is not freed here: it belongs to the registry and can serve other fonts.
    delete font;
    return Ok;
}

Status GdipStringFormatGetGenericDefault(GpStringFormat** format) {
    if (!format) return InvalidParameter;
    *format = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    *format = &tsgdip::g_genericDefault;
    return Ok;
}

Status GdipStringFormatGetGenericTypographic(GpStringFormat** format) {
    if (!format) return InvalidParameter;
    *format = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    *format = &tsgdip::g_genericTypographic;
    return Ok;
}

Status GdipCreateStringFormat(INT formatAttributes, LANGID, GpStringFormat** format) {
    if (!format) return InvalidParameter;
    *format = nullptr;
    if (!tsgdip::IsStarted()) return GdiplusNotInitialized;
    // Padded like the generic default, but owned by the caller, so GdipDeleteStringFormat really
    // frees it.
    auto* f = new (std::nothrow) GpStringFormat{formatAttributes, true, false};
    if (!f) return OutOfMemory;
    *format = f;
    return Ok;
}

Status GdipDeleteStringFormat(GpStringFormat* format) {
    if (!format) return InvalidParameter;
    // Generic formats were not allocated with new, so for them this succeeds without doing
    // anything.
    if (!format->shared) delete format;
    return Ok;
}

Status GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* stringFormat,
                         RectF* boundingBox, INT* codepointsFitted, INT* linesFilled) {
    Status st = tsgdip::TextArguments(graphics, string, &length, font, layoutRect);
    if (st != Ok) return st;
    if (!boundingBox) return InvalidParameter;
    const GpStringFormat& format = stringFormat ? *stringFormat : tsgdip::g_genericDefault;
    const tsgdip::TextLayout layout(*font, string, length, format);
    RectF box = layout.Box(layoutRect->X, layoutRect->Y);
    // The size is cut to the rectangle but the origin stays: a 250 x 20 box in a 200 x 100
    // rectangle becomes 200 x 20.
    if (tsgdip::Bounded(*layoutRect)) {
        box.Width = std::min(box.Width, layoutRect->Width);
        box.Height = std::min(box.Height, layoutRect->Height);
    }
    *boundingBox = box;
    if (codepointsFitted) *codepointsFitted = length;
    if (linesFilled) *linesFilled = layout.LineCount();
    return Ok;
}

Status GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                      const RectF* layoutRect, const GpStringFormat* stringFormat,
                      const GpBrush* brush) {
    Status st = tsgdip::TextArguments(graphics, string, &length, font, layoutRect);
    if (st != Ok) return st;
    if (!brush) return InvalidParameter;
    const GpStringFormat& format = stringFormat ? *stringFormat : tsgdip::g_genericDefault;
    tsgdip::Surface& surface = *graphics->surface;
    // The clip starts as the whole surface and can only shrink from there.
    tsgdip::PixelBox clip{0, 0, surface.Width(), surface.Height()};
    if (tsgdip::Bounded(*layoutRect) && !(format.flags & StringFormatFlagsNoClip)) {
        // Rounds to the nearest pixel edge with halves going down, so 10.5 gives 10 and 10.6 gives
        // 11. The clamp comes before the cast because converting an out-of-range double to INT is
        // undefined.
        const auto edge = [](double v) { return INT(std::clamp(std::ceil(v - 0.5), -1e9, 1e9)); };
        // The far edges are summed in double and then rounded, rather than adding a rounded width:
        // X 0.4 with width 10.2 ends at 10.6, which gives 11.
        clip = clip.Intersect({edge(layoutRect->X), edge(layoutRect->Y),
                               edge(double(layoutRect->X) + layoutRect->Width),
                               edge(double(layoutRect->Y) + layoutRect->Height)});
    }
    const tsgdip::TextLayout layout(*font, string, length, format);
    // The text origin is passed unrounded; only the clip is snapped to pixels. The brush must be a
    // solid fill, as AsSolidFill casts without checking.
    layout.Draw(surface, layoutRect->X, layoutRect->Y, tsgdip::AsSolidFill(brush)->color, clip);
    return Ok;
}

}  // namespace Gdiplus
