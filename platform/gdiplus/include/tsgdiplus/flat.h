// The flat imaging API: start-up, bitmaps, JPEG decoding, graphics contexts, brushes, fonts and
// text, with GDI+'s names, arguments and status codes.
//
// Thread contract: every call is thread-safe with respect to other objects; one object (bitmap,
// graphics, brush, font) is used by one thread at a time. Font families and fonts may be created
// and deleted on any thread; the font faces behind them are shared and guarded internally.
// Every call but the Delete/Dispose ones returns GdiplusNotInitialized while no GdiplusStartup is
// active. Output handles are set to null on failure.
#pragma once

#ifdef _WIN32
#include "tsgdiplus/types.h"

namespace Gdiplus {
// The SDK keeps the flat API in Gdiplus::DllExports; callers name it Gdiplus::Gdip...
using namespace DllExports;

// Decodes at full size: GDI+ has no scaled JPEG decoding, the caller's scaling does the rest.
inline Status TsGdipCreateBitmapFromStreamFit(IStream* stream, INT, INT, GpBitmap** bitmap) {
    return GdipCreateBitmapFromStream(stream, bitmap);
}
// Decodes at full size, then flips.
inline Status TsGdipCreateBitmapFromStreamFitFlipped(IStream* stream, INT, INT, GpBitmap** bitmap) {
    Status st = GdipCreateBitmapFromStream(stream, bitmap);
    if (st == Ok && *bitmap) {
        st = GdipImageRotateFlip(*bitmap, RotateNoneFlipY);
        if (st != Ok) {
            GdipDisposeImage(*bitmap);
            *bitmap = nullptr;
        }
    }
    return st;
}
// GDI+ scales with its own interpolation.
inline Status TsGdipDrawImageRectAreaI(GpGraphics* graphics, GpImage* image, INT x, INT y,
                                       INT width, INT height) {
    return GdipDrawImageRectI(graphics, image, x, y, width, height);
}
}  // namespace Gdiplus
#else  // _WIN32

#include "tscom/dib.h"
#include "tscom/global_memory.h"
#include "tsgdiplus/types.h"

namespace Gdiplus {

extern "C" {

// Start-up is counted: each successful call hands out its own token, and the API stays usable
// until every token was given back. Versions 1 to 3 are accepted. An unknown token is ignored.
Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// Bitmaps. Supported pixel formats: 16bppRGB555, 16bppRGB565, 24bppRGB, 32bppRGB, 32bppARGB
// (others give NotImplemented). With scan0 null the bitmap allocates zeroed memory of its own
// (stride ignored, rows padded to 4 bytes); else it works on the caller's memory, which must
// outlive it, with the given stride (a multiple of 4, negative for bottom-up rows).
Status GdipCreateBitmapFromScan0(INT width, INT height, INT stride, PixelFormat format, BYTE* scan0,
                                 GpBitmap** bitmap);
// Decodes a JPEG read from the stream's current position to its end into a 24bppRGB bitmap.
// Not a JPEG: UnknownImageFormat. Declared larger than 8192 x 8192: ValueOverflow, before any
// pixel memory is allocated. Corrupt or truncated data: InvalidParameter (never a partial
// picture). Grayscale, any chroma subsampling, progressive and CMYK/YCCK inputs are accepted.
Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap);
// Tessaro addition: decodes like GdipCreateBitmapFromStream, but at the smallest DCT scale of
// the decoder among 1/2, 1/4 and 1/8 whose picture still covers the picture fitted into
// fitWidth x fitHeight with its aspect ratio kept (so a 640x480 picture fitted into 320x240
// decodes at half size directly). Pictures that already fit, or are less than twice the fitted
// size, are decoded at full size.
Status TsGdipCreateBitmapFromStreamFit(IStream* stream, INT fitWidth, INT fitHeight,
                                       GpBitmap** bitmap);
// Tessaro addition: as TsGdipCreateBitmapFromStreamFit, with the picture flipped vertically
// (first scan line = bottom row), as GdipImageRotateFlip with RotateNoneFlipY leaves it; the
// decoder writes the rows in that order, so the flip costs no pass of its own.
Status TsGdipCreateBitmapFromStreamFitFlipped(IStream* stream, INT fitWidth, INT fitHeight,
                                              GpBitmap** bitmap);
// A bitmap over the caller's DIB memory: 16 bits (BI_RGB is 555; BI_BITFIELDS with the 555 or
// 565 masks behind the header), 24 bits, 32 bits (BI_RGB, or BI_BITFIELDS with 8-8-8 masks).
// A positive height means bottom-up rows; the picture is still addressed from its top row.
Status GdipCreateBitmapFromGdiDib(const BITMAPINFO* gdiBitmapInfo, VOID* gdiBitmapData,
                                  GpBitmap** bitmap);
// A new bitmap with its own memory holding the given area of srcBitmap, converted to format
// (PixelFormatDontCare keeps the source's). The area must lie inside the source.
Status GdipCloneBitmapAreaI(INT x, INT y, INT width, INT height, PixelFormat format,
                            GpBitmap* srcBitmap, GpBitmap** dstBitmap);
// Locks an area (null: the whole bitmap) in the given format; a different format than the
// bitmap's is converted into a buffer of the lock's own, and written back on unlock when the
// mode includes ImageLockModeWrite. With ImageLockModeUserInputBuf the caller's Scan0/Stride in
// lockedBitmapData are the buffer. One lock at a time: a second gives WrongState.
Status GdipBitmapLockBits(GpBitmap* bitmap, const GpRect* rect, UINT flags, PixelFormat format,
                          BitmapData* lockedBitmapData);
Status GdipBitmapUnlockBits(GpBitmap* bitmap, BitmapData* lockedBitmapData);
// Flips and rotates in place. Flips keep the bitmap on its memory (the caller's too); the
// quarter turns give it memory of its own.
Status GdipImageRotateFlip(GpImage* image, RotateFlipType rfType);
Status GdipGetImageWidth(GpImage* image, UINT* width);
Status GdipGetImageHeight(GpImage* image, UINT* height);
Status GdipGetImagePixelFormat(GpImage* image, PixelFormat* format);
Status GdipDisposeImage(GpImage* image);

// Graphics contexts draw on a bitmap (which may be disposed first: the context keeps the pixels
// alive). Drawing is clipped to the bitmap; a locked bitmap gives WrongState.
Status GdipGetImageGraphicsContext(GpImage* image, GpGraphics** graphics);
Status GdipDeleteGraphics(GpGraphics* graphics);
// Fills the whole bitmap with the colour, alpha included (no blending).
Status GdipGraphicsClear(GpGraphics* graphics, ARGB color);

// Solid brushes. Fills blend source-over with the brush's alpha; alpha 0 draws nothing.
Status GdipCreateSolidFill(ARGB color, GpSolidFill** brush);
Status GdipGetSolidFillColor(GpSolidFill* brush, ARGB* color);
Status GdipDeleteBrush(GpBrush* brush);
// Pixels whose centres lie inside the rectangle are filled.
Status GdipFillRectangle(GpGraphics* graphics, GpBrush* brush, REAL x, REAL y, REAL width,
                         REAL height);
Status GdipFillRectangleI(GpGraphics* graphics, GpBrush* brush, INT x, INT y, INT width,
                          INT height);
// Draws the whole image scaled into the rectangle with bilinear interpolation (a plain copy at
// the same size), blending source-over when the image has alpha.
Status GdipDrawImageRectI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width,
                          INT height);
// Tessaro addition: draws the whole image scaled into the rectangle, each pixel the average of
// the source area it covers when shrinking (bilinear when enlarging), in whole rows; for a
// 24bppRGB or 32bppRGB image onto a bitmap of the same format. Other pairs are drawn as
// GdipDrawImageRectI draws them.
Status TsGdipDrawImageRectAreaI(GpGraphics* graphics, GpImage* image, INT x, INT y, INT width,
                                INT height);

// Font families from the system fonts (fontconfig). A name is found when a family of that name
// is installed or fontconfig maps it to a metric-compatible one ("Arial" -> Liberation Sans);
// otherwise FontFamilyNotFound. fontCollection must be null (the system collection).
Status GdipCreateFontFamilyFromName(const WCHAR* name, GpFontCollection* fontCollection,
                                    GpFontFamily** fontFamily);
// The name of the family actually used (for "Arial": "Liberation Sans"), at most 31 characters
// plus the terminator.
Status GdipGetFamilyName(const GpFontFamily* family, WCHAR name[32], LANGID language);
Status GdipDeleteFontFamily(GpFontFamily* fontFamily);
// emSize in unit (UnitPixel, UnitPoint, UnitInch, UnitDocument, UnitMillimeter, or UnitWorld as
// pixels; 96 dots per inch); style is FontStyle bits. A style the family has no face for is
// synthesised (bold by emboldening, italic by slanting).
Status GdipCreateFont(const GpFontFamily* fontFamily, REAL emSize, INT style, INT unit,
                      GpFont** font);
Status GdipGetFontSize(GpFont* font, REAL* size);
Status GdipGetFontStyle(GpFont* font, INT* style);
Status GdipDeleteFont(GpFont* font);

// String formats. The generic default pads each line by 1/6 em on both sides; the generic
// typographic one does not pad and does not clip. The generic formats are shared objects:
// deleting them does nothing.
Status GdipStringFormatGetGenericDefault(GpStringFormat** format);
Status GdipStringFormatGetGenericTypographic(GpStringFormat** format);
Status GdipCreateStringFormat(INT formatAttributes, LANGID language, GpStringFormat** format);
Status GdipDeleteStringFormat(GpStringFormat* format);

// Text: lines break at '\n' only (no word wrapping). length -1 means NUL-terminated. A null
// format is the generic default. The layout rectangle's X/Y is the origin; a width and height
// above 0 clip the text to it (unless the format says StringFormatFlagsNoClip), 0 leaves it
// unbounded. The measured box is the lines' box with the format's padding.
Status GdipMeasureString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                         const RectF* layoutRect, const GpStringFormat* stringFormat,
                         RectF* boundingBox, INT* codepointsFitted, INT* linesFilled);
// Glyphs are anti-aliased (256 grey levels) and blended source-over with the brush's colour.
Status GdipDrawString(GpGraphics* graphics, const WCHAR* string, INT length, const GpFont* font,
                      const RectF* layoutRect, const GpStringFormat* stringFormat,
                      const GpBrush* brush);

}  // extern "C"

}  // namespace Gdiplus

#endif  // _WIN32
