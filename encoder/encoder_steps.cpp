// The steps the encoder's front ends share (the C++ class and the C ABI): starting a file and
// handing it a frame's rows.
#include "encoder_steps.h"

#include <tscom/strings.h>
#include <tsmf/platform.h>

#include <new>

namespace TsEncoder {
namespace {

// Prepares what NativeEncoder needs: StartEncoder checks and copies the path before set-up, and
// WriteRows brings rows of any accepted stride into one packed layout. Refusals are recorded in
// the encoder through KeepFailure, since WriteRows returns nothing.
constexpr DWORD kFrameWidth = 320;
constexpr DWORD kFrameHeight = 240;
constexpr LONG kFrameStride = kFrameWidth * 4;
constexpr size_t kPathCapacity = 256;  // UTF-16 units of NativeEncoder::fname, NUL included
constexpr unsigned long kErrorFilenameExcedRange = 206;

}  // namespace

int32_t StartEncoder(std::unique_ptr<NativeEncoder>& nc, const WCHAR* fnameRoot) {
    // Emptied separately because reset(new ...) alone would construct the new encoder before
    // destroying the old one.
    nc.reset();
    nc.reset(new (std::nothrow) NativeEncoder());
    if (!nc) return 0;
    nc->fname[0] = '\0';
    size_t length = 0;
    if (!fnameRoot || !*fnameRoot) {
        nc->KeepFailure(E_INVALIDARG);
        return 0;
    }
    // The length check fails when no NUL lies within the first 256 units, so 255 characters is the
    // longest path.
    if (FAILED(StringCchLengthW(fnameRoot, kPathCapacity, &length))) {
        nc->KeepFailure(HRESULT_FROM_WIN32(kErrorFilenameExcedRange));
        return 0;
    }
    StringCchCopyW(nc->fname, kPathCapacity, fnameRoot);
    return nc->InitiatlizeEncoder();
}

void WriteRows(NativeEncoder& nc, const void* firstRow, ptrdiff_t stride, UINT64 TimeStamp,
               UINT64 FrameDuration) {
    if (!firstRow) {
        nc.KeepFailure(E_POINTER);
        return;
    }
    if (stride == kFrameStride) {
        nc.WriteFrame(static_cast<const UINT32*>(firstRow), TimeStamp, FrameDuration);
        return;
    }
    // A stride of -1,280 passes and 1,276 is refused; the 32-bit range keeps the cast to LONG
    // below exact.
    if ((stride < 0 ? -stride : stride) < kFrameStride || stride < INT32_MIN ||
        stride > INT32_MAX) {
        nc.KeepFailure(E_INVALIDARG);
        return;
    }
    std::unique_ptr<UINT32[]> packed(new (std::nothrow) UINT32[kFrameWidth * kFrameHeight]);
    if (!packed) {
        nc.KeepFailure(E_OUTOFMEMORY);
        return;
    }
    // With a stride of -1,280, row 239 is read 305,920 bytes before firstRow.
    MFCopyImage(reinterpret_cast<BYTE*>(packed.get()), kFrameStride,
                static_cast<const BYTE*>(firstRow), static_cast<LONG>(stride), kFrameStride,
                kFrameHeight);
    nc.WriteFrame(packed.get(), TimeStamp, FrameDuration);
}

}  // namespace TsEncoder
