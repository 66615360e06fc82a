// Camera frame decoding: JPEG bytes to the bottom-up 24-bit frame the capture pin delivers, at
// the size of the pin's type (320 x 240 by default).
#pragma once

#include <tsgdiplus/gdiplus.h>

constexpr INT CAMERA_FRAME_WIDTH = 320;
constexpr INT CAMERA_FRAME_HEIGHT = 240;
constexpr DWORD CAMERA_FRAME_BYTES = CAMERA_FRAME_WIDTH * CAMERA_FRAME_HEIGHT * 3;

// Decodes one JPEG through a stream over movable global memory into a new PixelFormat24bppRGB
// bitmap of width x height, flipped vertically (first scan line = bottom row). A picture of
// another size is scaled to fit with its aspect ratio kept and centred on black: the decoder
// scales by 1/2, 1/4 or 1/8 where the picture is at least twice the fitted size, and one
// area-averaging resample does the rest (none when a DCT scale gives the fitted size exactly).
// Returns null when the bytes are no decodable JPEG, the size is not positive or memory runs
// out. The caller owns the result. Thread: any; needs GDI+ started.
GpBitmap* DecodeCameraFrame(const BYTE* pImage, DWORD cbImage, INT width = CAMERA_FRAME_WIDTH,
                            INT height = CAMERA_FRAME_HEIGHT);
