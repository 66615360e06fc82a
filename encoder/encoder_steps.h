// The steps the encoder's front ends share (the C++ class and the C ABI): starting a file and
// handing it a frame's rows.
#pragma once

#include <tscom/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "native_encoder.h"

namespace TsEncoder {

// Replaces nc with a new encoder for fnameRoot (NUL-terminated UTF-16, used whole), finishing
// the earlier one first, which matters when both name the same path. The result is that of
// InitiatlizeEncoder; a null or empty path, or one of 256 UTF-16 units or more, gives 0 and
// creates nothing (the new encoder's LastError tells which). nc is null afterwards only when no
// encoder could be allocated.
int32_t StartEncoder(std::unique_ptr<NativeEncoder>& nc, const WCHAR* fnameRoot);

// Hands nc one 320x240 RGB32 frame: row r at firstRow + r * stride (a negative stride walks up
// in memory), rows in that order. Packed rows (stride 1,280) go from the caller's memory
// straight into the encoder; others are packed into a frame of their own first. Null rows or
// rows shorter than 1,280 bytes apart write nothing and are kept as the encoder's failure.
void WriteRows(NativeEncoder& nc, const void* firstRow, ptrdiff_t stride, UINT64 TimeStamp,
               UINT64 FrameDuration);

}  // namespace TsEncoder
