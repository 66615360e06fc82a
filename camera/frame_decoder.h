// Camera frame decoding: JPEG bytes to the bottom-up 320 x 240 24-bit frame the capture pin
// delivers.
#pragma once

#include <tsgdiplus/gdiplus.h>

constexpr INT CAMERA_FRAME_WIDTH = 320;
constexpr INT CAMERA_FRAME_HEIGHT = 240;
constexpr DWORD CAMERA_FRAME_BYTES = CAMERA_FRAME_WIDTH * CAMERA_FRAME_HEIGHT * 3;

// Decodes one JPEG through a stream over movable global memory into a new PixelFormat24bppRGB
// bitmap of CAMERA_FRAME_WIDTH x CAMERA_FRAME_HEIGHT, flipped vertically (first scan line =
// bottom row). A picture of another size is scaled to fit with its aspect ratio kept and
// centred on black; when a DCT scale of the decoder gives the fitted size exactly (640 x 480,
// 1280 x 720, ...) the decoder scales and no interpolation is done. Returns null when the
// bytes are no decodable JPEG or memory runs out. The caller owns the result.
// Thread: any; needs GDI+ started.
GpBitmap* DecodeCameraFrame(const BYTE* pImage, DWORD cbImage);
