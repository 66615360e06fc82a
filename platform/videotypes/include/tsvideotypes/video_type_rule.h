// The uncompressed RGB video types both transform filters accept, and their input bit counts.
#pragma once

#include <tsbase/media_type.h>

// Video, subtype RGB555, RGB565, RGB24 or RGB32, FORMAT_VideoInfo with a format block of at
// least the size of VIDEOINFOHEADER. Nothing else in the type is looked at.
bool IsAcceptedVideoType(const CMediaType& mt);

// The bit count of the type's bitmap header is 15, 16, 24 or 32. The type must have a
// VIDEOINFOHEADER block (false otherwise).
bool HasAcceptedBitCount(const CMediaType& mt);
