// Status picture drawing with the flat imaging API.
#include <tessaro/mjpg_filter.h>
#include <tscamera/status_frame.h>
#include <tscom/kernel.h>

#include <algorithm>

using namespace Gdiplus;

namespace {

constexpr ARGB kBackground = 0xFF0A0AFF;
constexpr ARGB kTextColour = 0xFFFFFFFF;
constexpr ARGB kBoxColour = 0xFF000000;
constexpr REAL kStateSize = 20;
constexpr REAL kErrorSize = 10;
constexpr REAL kStateX = 20, kStateY = 20;
constexpr REAL kErrorX = 20, kErrorY = 100;

// One line: its measured box filled black, then the text in white from the same origin.
void DrawLine(GpGraphics* graphics, LPCWSTR text, GpFont* font, REAL x, REAL y,
              GpSolidFill* textBrush, GpSolidFill* boxBrush) {
    RectF layout(x, y, 0, 0), box;
    GdipMeasureString(graphics, text, -1, font, &layout, nullptr, &box, nullptr, nullptr);
    GdipFillRectangle(graphics, boxBrush, box.X, box.Y, box.Width, box.Height);
    GpStringFormat* format = nullptr;
    GdipStringFormatGetGenericDefault(&format);
    GdipDrawString(graphics, text, -1, font, &layout, format, textBrush);
}

}  // namespace

LPCWSTR StatusStateText(LONG state) {
    switch (state) {
        case TS_CAMERA_STATE_INITIALIZING:
            return WSTR("Initializing...");
        case TS_CAMERA_STATE_CONNECTING:
            return WSTR("Connecting...");
        case TS_CAMERA_STATE_CONNECTION:
            return WSTR("Connection...");
        case TS_CAMERA_STATE_INIT_READER:
            return WSTR("Initialize Reader...");
        case TS_CAMERA_STATE_READING:
            return WSTR("Reading");
        default:
            return WSTR("Unkown State");  // the documented text, misspelling included
    }
}

GpBitmap* RenderStatusFrame(GpBitmap* canvas, LPCWSTR stateText, LPCWSTR errorText) {
    if (!canvas) return nullptr;
    UINT width = 0, height = 0;
    GdipGetImageWidth(canvas, &width);
    GdipGetImageHeight(canvas, &height);
    // Larger pictures get the 320 x 240 layout scaled up with them (fonts and origins), so the
    // text covers the same share of the picture; smaller ones keep it, to stay readable.
    const REAL scale = std::max(REAL(1), std::min(REAL(width) / 320, REAL(height) / 240));
    GpBitmap* picture = nullptr;
    if (GdipCloneBitmapAreaI(0, 0, INT(width), INT(height), PixelFormat24bppRGB, canvas,
                             &picture) != Ok)
        return nullptr;

    // Apart from the background fill, failures only leave something out of the picture.
    GpGraphics* graphics = nullptr;
    GdipGetImageGraphicsContext(picture, &graphics);
    GpSolidFill* background = nullptr;
    GdipCreateSolidFill(kBackground, &background);
    if (GdipFillRectangle(graphics, background, 0, 0, REAL(width), REAL(height)) != Ok)
        OutputDebugStringW(WSTR("Did not fill.."));
    GdipDeleteBrush(background);

    GpFontFamily* family = nullptr;
    GdipCreateFontFamilyFromName(WSTR("Arial"), nullptr, &family);
#ifdef _WIN32
    // Text is never left out silently: the Linux imaging layer names a missing family in its
    // own trace, GDI+ does not.
    if (!family) OutputDebugStringW(WSTR("Font family not found: Arial\n"));
#endif
    GpFont* stateFont = nullptr;
    GdipCreateFont(family, kStateSize * scale, FontStyleRegular, UnitPoint, &stateFont);
    GpSolidFill* textBrush = nullptr;
    GpSolidFill* boxBrush = nullptr;
    GdipCreateSolidFill(kTextColour, &textBrush);
    GdipCreateSolidFill(kBoxColour, &boxBrush);

    if (stateText)
        DrawLine(graphics, stateText, stateFont, kStateX * scale, kStateY * scale, textBrush,
                 boxBrush);
    if (errorText && errorText[0]) {
        GpFont* errorFont = nullptr;
        GdipCreateFont(family, kErrorSize * scale, FontStyleRegular, UnitPoint, &errorFont);
        DrawLine(graphics, errorText, errorFont, kErrorX * scale, kErrorY * scale, textBrush,
                 boxBrush);
        if (errorFont) GdipDeleteFont(errorFont);
    }
    GdipImageRotateFlip(picture, RotateNoneFlipY);

    if (textBrush) GdipDeleteBrush(textBrush);
    if (boxBrush) GdipDeleteBrush(boxBrush);
    if (stateFont) GdipDeleteFont(stateFont);
    if (family) GdipDeleteFontFamily(family);
    if (graphics) GdipDeleteGraphics(graphics);
    return picture;
}
