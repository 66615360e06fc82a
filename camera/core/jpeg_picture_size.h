// JpegPictureSize: the width and height a JPEG's frame header declares, without decoding it.
#pragma once

#include <tscom/types.h>

// Walks the marker segments from SOI to the first start-of-frame marker (any of SOF0 to SOF15
// but DHT, JPG and DAC) and reads its width and height. False when the bytes end first, a
// segment is malformed, the scan starts before a frame header, or a side is 0. Thread: any.
bool JpegPictureSize(const BYTE* pImage, DWORD cbImage, LONG* plWidth, LONG* plHeight);
