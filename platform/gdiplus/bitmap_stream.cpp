// Bitmaps decoded from an IStream holding a JPEG.
#include <vector>

#include "bitmap_object.h"
#include "jpeg_decoder.h"
#include "startup.h"
#include "tsgdiplus/flat.h"

namespace tsgdip {
namespace {

// Reads from the stream's position to its end.
bool ReadAll(IStream* stream, std::vector<BYTE>* bytes) {
    STATSTG stat{};
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    // The reservation only saves regrowth, so any failure here just skips it and the loop below
    // still reads everything. A seek by zero from the current position reports the position
    // without moving it. The sizes are unsigned, so the comparison must come before the
    // subtraction: a size of 100 at position 40 reserves 60 bytes.
    if (stream->Stat(&stat, STATFLAG_NONAME) == S_OK &&
        stream->Seek(zero, STREAM_SEEK_CUR, &position) == S_OK &&
        stat.cbSize.QuadPart > position.QuadPart &&
        stat.cbSize.QuadPart - position.QuadPart < (1ull << 31))
        bytes->reserve(size_t(stat.cbSize.QuadPart - position.QuadPart));
    BYTE chunk[16384];
    for (;;) {
        ULONG got = 0;
        HRESULT hr = stream->Read(chunk, sizeof chunk, &got);
        if (FAILED(hr)) return false;
        bytes->insert(bytes->end(), chunk, chunk + got);
        // The end test follows the insert because a last short read may return S_FALSE together
        // with bytes. A short read with S_OK does not end the loop.
        if (got == 0 || hr == S_FALSE) return true;
    }
}

// The bytes from the stream's position to its end: read in place when the stream is over
// global memory (the usual case: a camera frame), else copied into held.
bool StreamBytes(IStream* stream, std::vector<BYTE>* held, HGLOBAL* locked, const BYTE** data,
                 size_t* size) {
    HGLOBAL block = nullptr;
    STATSTG stat{};
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    // A stream that is not over global memory fails the first call and falls through to copying.
    // The length comes from Stat, since the block can be larger than the stream; GlobalSize only
    // bounds it.
    if (GetHGlobalFromStream(stream, &block) == S_OK && block &&
        stream->Stat(&stat, STATFLAG_NONAME) == S_OK &&
        stream->Seek(zero, STREAM_SEEK_CUR, &position) == S_OK &&
        position.QuadPart <= stat.cbSize.QuadPart && stat.cbSize.QuadPart <= GlobalSize(block)) {
        // The block stays locked on return because data points into it; the caller unlocks it
        // through locked.
        if (const BYTE* memory = static_cast<const BYTE*>(GlobalLock(block))) {
            *locked = block;
            *data = memory + position.QuadPart;
            *size = size_t(stat.cbSize.QuadPart - position.QuadPart);
            // Consumed, as a read to the end leaves it.
            stream->Seek(zero, STREAM_SEEK_END, nullptr);
            return true;
        }
    }
    // On this path locked stays null and data points into held, so held must outlive data and stay
    // unchanged.
    if (!ReadAll(stream, held)) return false;
    *data = held->data();
    *size = held->size();
    return true;
}

Status FromStream(IStream* stream, INT fitWidth, INT fitHeight, bool bottomUp, GpBitmap** bitmap) {
    if (!bitmap) return Gdiplus::InvalidParameter;
    *bitmap = nullptr;
    if (!IsStarted()) return Gdiplus::GdiplusNotInitialized;
    if (!stream || fitWidth < 0 || fitHeight < 0) return Gdiplus::InvalidParameter;
    std::vector<BYTE> held;
    HGLOBAL locked = nullptr;
    const BYTE* data = nullptr;
    size_t size = 0;
    if (!StreamBytes(stream, &held, &locked, &data, &size)) return Gdiplus::Win32Error;
    std::shared_ptr<Surface> surface;
    Status st = DecodeJpeg(data, size, fitWidth, fitHeight, bottomUp, &surface);
    // Unlocking waits until the decoder has finished with data, and comes before the status check
    // so that a failed decode releases the block too.
    if (locked) GlobalUnlock(locked);
    if (st != Gdiplus::Ok) return st;
    return NewBitmap(std::move(surface), bitmap);
}

}  // namespace
}  // namespace tsgdip

namespace Gdiplus {

Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
    return tsgdip::FromStream(stream, 0, 0, false, bitmap);
}

Status TsGdipCreateBitmapFromStreamFit(IStream* stream, INT fitWidth, INT fitHeight,
                                       GpBitmap** bitmap) {
    return tsgdip::FromStream(stream, fitWidth, fitHeight, false, bitmap);
}

Status TsGdipCreateBitmapFromStreamFitFlipped(IStream* stream, INT fitWidth, INT fitHeight,
                                              GpBitmap** bitmap) {
    return tsgdip::FromStream(stream, fitWidth, fitHeight, true, bitmap);
}

}  // namespace Gdiplus
