// The status picture: a blue frame naming the camera's connection state and its last error.
#pragma once

#include <tsgdiplus/gdiplus.h>

// The text for a connection state (TS_CAMERA_STATE_*) of the camera worker ("Unkown State" for
// other values, the documented text, misspelling included).
LPCWSTR StatusStateText(LONG state);

// Draws a new status picture: a clone of canvas in PixelFormat24bppRGB, filled blue, the state
// text in white 20-point Arial on a black box at (20, 20) and, when errorText is neither null
// nor empty, the error text in white 10-point Arial on a black box at (20, 100); on a canvas
// larger than 320 x 240 the sizes and origins are scaled by min(width / 320, height / 240)
// (90 and 45 points at (90, 90) and (90, 450) for 1920 x 1080); then flipped
// so that its first scan line is the bottom row (a bottom-up frame). Either text may be null.
// Text that cannot be drawn (no such font family) is left out. Returns null when the clone
// fails. The caller owns the result. Thread: any; the caller serialises use of canvas.
GpBitmap* RenderStatusFrame(GpBitmap* canvas, LPCWSTR stateText, LPCWSTR errorText);
