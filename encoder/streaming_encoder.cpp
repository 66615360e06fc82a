// StreamingEncoder: the encoder library's public class; bitmaps with time stamps to an H.264 file.
// EncodeFrame is inline in the header.
#include <tscom/strings.h>
#include <tsencoder/streaming_encoder.h>

#include "encoder_steps.h"
#include "native_encoder.h"

namespace TsEncoder {

StreamingEncoder::StreamingEncoder() = default;

// The NativeEncoder's destructor finishes it.
StreamingEncoder::~StreamingEncoder() = default;

int32_t StreamingEncoder::Init(const WCHAR* fnameRoot) {
    return StartEncoder(nc, fnameRoot);
}

int32_t StreamingEncoder::Init(const std::u16string& fnameRoot) {
    return Init(fnameRoot, 320, 240, 800000);
}

int32_t StreamingEncoder::Init(const WCHAR* fnameRoot, int32_t width, int32_t height,
                               int32_t bitRate) {
    return StartEncoder(nc, fnameRoot, FrameFormat{width, height, bitRate});
}

int32_t StreamingEncoder::Init(const std::u16string& fnameRoot, int32_t width, int32_t height,
                               int32_t bitRate) {
    const FrameFormat format{width, height, bitRate};
    if (fnameRoot.find(u'\0') != std::u16string::npos) return StartEncoder(nc, nullptr, format);
    // WCHAR is char16_t or wchar_t: UTF-16 units either way.
    const TsWString path(fnameRoot.begin(), fnameRoot.end());
    return StartEncoder(nc, path.c_str(), format);
}

int32_t StreamingEncoder::DefaultBitRate(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<int32_t>(
        NativeEncoder::DefaultBitRate(static_cast<UINT32>(width), static_cast<UINT32>(height)));
}

int32_t StreamingEncoder::FrameWidth() const {
    return nc ? static_cast<int32_t>(nc->width) : 320;
}

int32_t StreamingEncoder::FrameHeight() const {
    return nc ? static_cast<int32_t>(nc->height) : 240;
}

void StreamingEncoder::WriteLockedRows(const void* firstRow, INT stride, uint64_t TimeStamp) {
    if (!nc) return;
    const uint64_t FrameDuration = TimeStamp - static_cast<uint64_t>(rtLast);
    rtLast = static_cast<int64_t>(TimeStamp);
    // A bitmap over memory with padded or bottom-up rows has its rows packed, in the same order.
    WriteRows(*nc, firstRow, stride, TimeStamp, FrameDuration);
}

void StreamingEncoder::KeepBitmapFailure() {
    if (nc) nc->KeepFailure(E_FAIL);
}

void StreamingEncoder::Finish() {
    if (nc) nc->FinishEncoding();
}

HRESULT StreamingEncoder::LastError() const {
    return nc ? nc->LastError() : S_OK;
}

}  // namespace TsEncoder
