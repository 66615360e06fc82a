// The frame size of a capture pin through IAMStreamConfig: the offered size nearest to a wanted
// one, and setting it.
#pragma once

#include <tsdshow/dshow.h>

namespace TsHost {

// The offered size (its pixel format bitCount bits: 24 for RGB24, 32 for RGB32) nearest to
// width x height at or below it, from the capabilities (fixed sizes, and ranges with their
// granularity): the largest by area that fits both ways. A wanted size below every offered one
// gives the smallest offered. S_OK with *outWidth and *outHeight set; VFW_E_INVALIDMEDIATYPE
// when no capability has that pixel format; the pin's error otherwise.
TS_EXPORT HRESULT NearestCaptureSize(IAMStreamConfig* config, LONG width, LONG height,
                                     WORD bitCount, LONG* outWidth, LONG* outHeight);

// SetFormat with the type of the capability that describes width x height in bitCount bits,
// resized to it (bottom-up rows, its frame interval as offered). VFW_E_INVALIDMEDIATYPE when
// none does. The pin reconnects itself when connected (the graph must be stopped); a chain
// behind it is connected anew with CaptureGraph::Reconnect.
TS_EXPORT HRESULT SetCaptureSize(IAMStreamConfig* config, LONG width, LONG height,
                                 WORD bitCount = 24);

}  // namespace TsHost
