// StreamingEncoder: the encoder library's public class; bitmaps with time stamps to an H.264 file.
#include <tscom/strings.h>
#include <tsencoder/streaming_encoder.h>
#include <tsmf/platform.h>

#include <memory>
#include <new>

#include "native_encoder.h"

namespace TsEncoder {
namespace {

constexpr UINT kFrameWidth = 320;
constexpr UINT kFrameHeight = 240;
constexpr INT kFrameStride = kFrameWidth * 4;
constexpr size_t kPathCapacity = 256;  // UTF-16 units of NativeEncoder::fname, NUL included

}  // namespace

StreamingEncoder::StreamingEncoder() = default;

// The NativeEncoder's destructor finishes it.
StreamingEncoder::~StreamingEncoder() = default;

int32_t StreamingEncoder::Init(const WCHAR* fnameRoot) {
    // The earlier file is finished before the new one is created, which matters when both
    // have the same path.
    nc.reset();
    nc.reset(new (std::nothrow) NativeEncoder());
    if (!nc) return 0;
    nc->fname[0] = u'\0';
    size_t length = 0;
    if (!fnameRoot || FAILED(StringCchLengthW(fnameRoot, kPathCapacity, &length)) || length == 0) {
        return 0;
    }
    StringCchCopyW(nc->fname, kPathCapacity, fnameRoot);
    return nc->InitiatlizeEncoder();
}

int32_t StreamingEncoder::Init(const std::u16string& fnameRoot) {
    if (fnameRoot.find(u'\0') != std::u16string::npos) {
        nc.reset();
        nc.reset(new (std::nothrow) NativeEncoder());
        return 0;
    }
    return Init(fnameRoot.c_str());
}

void StreamingEncoder::EncodeFrame(Gdiplus::Bitmap& bm, uint64_t TimeStamp) {
    if (!nc) return;
    // Outside the frame contract: refused before anything is touched, so no read can run past
    // the bitmap's pixels.
    if (bm.GetWidth() != kFrameWidth || bm.GetHeight() != kFrameHeight ||
        Gdiplus::GetPixelFormatSize(bm.GetPixelFormat()) != 32) {
        return;
    }
    if (bm.RotateFlip(Gdiplus::RotateNoneFlipY) != Gdiplus::Ok) return;
    Gdiplus::Rect rect(0, 0, INT(bm.GetWidth()), INT(bm.GetHeight()));
    Gdiplus::BitmapData data{};
    if (bm.LockBits(&rect, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                    bm.GetPixelFormat(), &data) != Gdiplus::Ok) {
        return;
    }
    const auto* p = static_cast<const UINT32*>(data.Scan0);

    const uint64_t FrameDuration = TimeStamp - static_cast<uint64_t>(rtLast);
    rtLast = static_cast<int64_t>(TimeStamp);

    if (data.Stride == kFrameStride) {
        nc->WriteFrame(p, TimeStamp, FrameDuration);
    } else {
        // A bitmap over memory with padded or bottom-up rows: its rows, in the same order,
        // packed into a frame of their own.
        std::unique_ptr<UINT32[]> packed(new (std::nothrow) UINT32[kFrameWidth * kFrameHeight]);
        if (packed) {
            MFCopyImage(reinterpret_cast<BYTE*>(packed.get()), kFrameStride,
                        static_cast<const BYTE*>(data.Scan0), data.Stride, kFrameStride,
                        kFrameHeight);
            nc->WriteFrame(packed.get(), TimeStamp, FrameDuration);
        }
    }
    bm.UnlockBits(&data);
}

void StreamingEncoder::Finish() {
    if (nc) nc->FinishEncoding();
}

}  // namespace TsEncoder
