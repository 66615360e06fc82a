// StreamingEncoder: the encoder library's public class; bitmaps with time stamps to an H.264 file.
#include <tscom/strings.h>
#include <tsencoder/streaming_encoder.h>

#include "encoder_steps.h"
#include "native_encoder.h"

namespace TsEncoder {
namespace {

constexpr UINT kFrameWidth = 320;
constexpr UINT kFrameHeight = 240;

}  // namespace

StreamingEncoder::StreamingEncoder() = default;

// The NativeEncoder's destructor finishes it.
StreamingEncoder::~StreamingEncoder() = default;

int32_t StreamingEncoder::Init(const WCHAR* fnameRoot) {
    return StartEncoder(nc, fnameRoot);
}

int32_t StreamingEncoder::Init(const std::u16string& fnameRoot) {
    if (fnameRoot.find(u'\0') != std::u16string::npos) return StartEncoder(nc, nullptr);
    // WCHAR is char16_t or wchar_t: UTF-16 units either way.
    const TsWString path(fnameRoot.begin(), fnameRoot.end());
    return StartEncoder(nc, path.c_str());
}

void StreamingEncoder::EncodeFrame(Gdiplus::Bitmap& bm, uint64_t TimeStamp) {
    if (!nc) return;
    // Outside the frame contract: refused before anything is touched, so no read can run past
    // the bitmap's pixels.
    if (bm.GetWidth() != kFrameWidth || bm.GetHeight() != kFrameHeight ||
        Gdiplus::GetPixelFormatSize(bm.GetPixelFormat()) != 32) {
        return;
    }
    if (bm.RotateFlip(Gdiplus::RotateNoneFlipY) != Gdiplus::Ok) {
        nc->KeepFailure(E_FAIL);
        return;
    }
    Gdiplus::Rect rect(0, 0, INT(bm.GetWidth()), INT(bm.GetHeight()));
    Gdiplus::BitmapData data{};
    if (bm.LockBits(&rect, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                    bm.GetPixelFormat(), &data) != Gdiplus::Ok) {
        nc->KeepFailure(E_FAIL);
        return;
    }
    const uint64_t FrameDuration = TimeStamp - static_cast<uint64_t>(rtLast);
    rtLast = static_cast<int64_t>(TimeStamp);
    // A bitmap over memory with padded or bottom-up rows has its rows packed, in the same order.
    WriteRows(*nc, data.Scan0, data.Stride, TimeStamp, FrameDuration);
    bm.UnlockBits(&data);
}

void StreamingEncoder::Finish() {
    if (nc) nc->FinishEncoding();
}

HRESULT StreamingEncoder::LastError() const {
    return nc ? nc->LastError() : S_OK;
}

}  // namespace TsEncoder
