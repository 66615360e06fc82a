// The steps the encoder's front ends share (the C++ class and the C ABI): starting a file and
// handing it a frame's rows.
#include "encoder_steps.h"

#include <tscom/strings.h>
#include <tsencoder/ts_encoder.h>
#include <tsmf/platform.h>

#include <new>

namespace TsEncoder {
namespace {

// StartEncoder checks what a front end passed, copies it into a fresh NativeEncoder and
// initialises that. WriteRows then feeds the encoder one frame per call, packing the rows first
// unless their stride is exactly one row's length. Refusals are recorded in the encoder through
// KeepFailure, so the cause is found in that object's LastError.
constexpr size_t kPathCapacity = TS_ENCODER_PATH_CAPACITY;
static_assert(sizeof(NativeEncoder::fname) / sizeof(WCHAR) == kPathCapacity,
              "NativeEncoder::fname holds the path the encoder takes");
constexpr unsigned long kErrorFilenameExcedRange = 206;

}  // namespace

int32_t StartEncoder(std::unique_ptr<NativeEncoder>& nc, const WCHAR* fnameRoot,
                     const FrameFormat& format) {
    // The old encoder's destructor finishes its file here, ahead of the checks, so a refused path
    // or size still ends it.
    nc.reset();
    nc.reset(new (std::nothrow) NativeEncoder());
    if (!nc) return 0;
    nc->fname[0] = '\0';
    size_t length = 0;
    if (!fnameRoot || !*fnameRoot) {
        nc->KeepFailure(E_INVALIDARG);
        return 0;
    }
    // Fails when no NUL lies within the first 256 units: a path of 255 units passes, one of 256
    // does not.
    if (FAILED(StringCchLengthW(fnameRoot, kPathCapacity, &length))) {
        nc->KeepFailure(HRESULT_FROM_WIN32(kErrorFilenameExcedRange));
        return 0;
    }
    // Tested while still signed, as the casts below would turn -1 into 4294967295. The upper limit
    // is left to InitiatlizeEncoder.
    if (format.width <= 0 || format.height <= 0 || format.bitRate < 0) {
        nc->KeepFailure(E_INVALIDARG);
        return 0;
    }
    StringCchCopyW(nc->fname, kPathCapacity, fnameRoot);
    nc->width = static_cast<UINT32>(format.width);
    nc->height = static_cast<UINT32>(format.height);
    nc->bitRate = format.bitRate > 0 ? static_cast<UINT32>(format.bitRate)
                                     : NativeEncoder::DefaultBitRate(nc->width, nc->height);
    return nc->InitiatlizeEncoder();
}

void WriteRows(NativeEncoder& nc, const void* firstRow, ptrdiff_t stride, UINT64 TimeStamp,
               UINT64 FrameDuration) {
    if (!firstRow) {
        nc.KeepFailure(E_POINTER);
        return;
    }
    const ptrdiff_t frameStride = ptrdiff_t(nc.width) * 4;
    if (stride == frameStride) {
        nc.WriteFrame(static_cast<const UINT32*>(firstRow), TimeStamp, FrameDuration);
        return;
    }
    // At width 320 a row takes 1,280 bytes: a stride of -1280 goes on to be packed, 1000 is
    // refused. The 32-bit bounds keep the cast to LONG below exact.
    if ((stride < 0 ? -stride : stride) < frameStride || stride < INT32_MIN || stride > INT32_MAX) {
        nc.KeepFailure(E_INVALIDARG);
        return;
    }
    std::unique_ptr<UINT32[]> packed(new (std::nothrow) UINT32[size_t(nc.width) * nc.height]);
    if (!packed) {
        nc.KeepFailure(E_OUTOFMEMORY);
        return;
    }
    MFCopyImage(reinterpret_cast<BYTE*>(packed.get()), static_cast<LONG>(frameStride),
                static_cast<const BYTE*>(firstRow), static_cast<LONG>(stride),
                static_cast<DWORD>(frameStride), nc.height);
    nc.WriteFrame(packed.get(), TimeStamp, FrameDuration);
}

}  // namespace TsEncoder
