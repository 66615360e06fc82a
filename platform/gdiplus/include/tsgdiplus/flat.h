// The flat imaging API: start-up, bitmaps, JPEG decoding, graphics contexts, brushes, fonts and
// text, with GDI+'s names, arguments and status codes.
//
// Thread contract: every call is thread-safe with respect to other objects; one object (bitmap,
// graphics, brush, font) is used by one thread at a time. Font families and fonts may be created
// and deleted on any thread; the font faces behind them are shared and guarded internally.
// Every call but the Delete/Dispose ones returns GdiplusNotInitialized while no GdiplusStartup is
// active. Output handles are set to null on failure.
#pragma once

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

}  // extern "C"

}  // namespace Gdiplus
