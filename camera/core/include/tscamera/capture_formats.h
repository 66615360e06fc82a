// The capture pin's capabilities: the frame sizes and pixel formats it delivers, in the order
// IAMStreamConfig lists them.
#pragma once

#include <tscom/types.h>

// One capability: a fixed size (min == max, granularity 0) or a range of sizes in steps of the
// granularity, in one pixel format (24 or 32 bits, BI_RGB).
struct CaptureCapability {
    LONG lMinWidth, lMinHeight;
    LONG lMaxWidth, lMaxHeight;
    LONG lGranularityX, lGranularityY;  // 0 for a fixed size
    WORD wBitCount;                     // 24 (RGB24) or 32 (RGB32)
};

// The capabilities: index 0 is 320 x 240 RGB24 (the default type); then 640 x 480, 1280 x 720,
// 1920 x 1080 and 2560 x 1440 RGB24; then every even size from 160 x 120 to 3840 x 2160 RGB24
// (so a host can ask for the camera's own size); then the same in RGB32.
int CaptureCapabilityCount();
// Null outside 0 .. count - 1.
const CaptureCapability* CaptureCapabilityAt(int iIndex);

// True when some capability describes width x |height| in wBitCount bits per pixel.
bool IsCaptureFrameOffered(LONG lWidth, LONG lHeight, WORD wBitCount);

// The bytes of one frame as the capture pin lays it out: DWORD-aligned rows (DIB layout).
DWORD CaptureRowBytes(LONG lWidth, WORD wBitCount);
DWORD CaptureFrameBytes(LONG lWidth, LONG lHeight, WORD wBitCount);
