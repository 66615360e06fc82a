// The steps the encoder's front ends share (the C++ class and the C ABI): starting a file and
// handing it a frame's rows.
#pragma once

#include <tscom/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "native_encoder.h"

namespace TsEncoder {

// The frame size and bit rate a file is started with, as the front ends take them: bitRate 0
// stands for NativeEncoder::DefaultBitRate of the size.
struct FrameFormat {
    int32_t width = 320;
    int32_t height = 240;
    int32_t bitRate = 0;
};

// Replaces nc with a new encoder for fnameRoot (NUL-terminated UTF-16, used whole) at format,
// finishing the earlier one first, which matters when both name the same path. The result is
// that of InitiatlizeEncoder; a null or empty path, or one of TS_ENCODER_PATH_CAPACITY UTF-16
// units or more, a size outside 1..8192 on either side or a negative bit rate give 0 and create
// nothing (the new encoder's LastError tells which). nc is null afterwards only when no encoder
// could be allocated.
int32_t StartEncoder(std::unique_ptr<NativeEncoder>& nc, const WCHAR* fnameRoot,
                     const FrameFormat& format = {});

// Hands nc one RGB32 frame of the size it was started with: row r at firstRow + r * stride (a
// negative stride walks up in memory), rows in that order. Packed rows (stride width * 4) go
// from the caller's memory straight into the encoder; others are packed into a frame of their
// own first. Null rows or rows closer than width * 4 bytes write nothing and are kept as the
// encoder's failure.
void WriteRows(NativeEncoder& nc, const void* firstRow, ptrdiff_t stride, UINT64 TimeStamp,
               UINT64 FrameDuration);

}  // namespace TsEncoder
