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
        if (got == 0 || hr == S_FALSE) return true;
    }
}

Status FromStream(IStream* stream, INT fitWidth, INT fitHeight, GpBitmap** bitmap) {
    if (!bitmap) return Gdiplus::InvalidParameter;
    *bitmap = nullptr;
    if (!IsStarted()) return Gdiplus::GdiplusNotInitialized;
    if (!stream || fitWidth < 0 || fitHeight < 0) return Gdiplus::InvalidParameter;
    std::vector<BYTE> bytes;
    if (!ReadAll(stream, &bytes)) return Gdiplus::Win32Error;
    std::shared_ptr<Surface> surface;
    Status st = DecodeJpeg(bytes.data(), bytes.size(), fitWidth, fitHeight, &surface);
    if (st != Gdiplus::Ok) return st;
    return NewBitmap(std::move(surface), bitmap);
}

}  // namespace
}  // namespace tsgdip

namespace Gdiplus {

Status GdipCreateBitmapFromStream(IStream* stream, GpBitmap** bitmap) {
    return tsgdip::FromStream(stream, 0, 0, bitmap);
}

Status TsGdipCreateBitmapFromStreamFit(IStream* stream, INT fitWidth, INT fitHeight,
                                       GpBitmap** bitmap) {
    return tsgdip::FromStream(stream, fitWidth, fitHeight, bitmap);
}

}  // namespace Gdiplus
