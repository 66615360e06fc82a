// Fuzzes JPEG decoding from a stream, at full size and fitted into 320 x 240: any input either
// decodes into a picture within the size cap or fails with a status.
#include <cstdlib>
#include <cstring>

#include "tsgdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

void Decode(const uint8_t* data, size_t size, bool fit) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block) return;
    if (size) std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    if (CreateStreamOnHGlobal(block, TRUE, &stream) != S_OK) return;
    GpBitmap* bitmap = nullptr;
    const Status st = fit ? TsGdipCreateBitmapFromStreamFit(stream, 320, 240, &bitmap)
                          : GdipCreateBitmapFromStream(stream, &bitmap);
    stream->Release();
    if (st != Ok) {
        if (bitmap) std::abort();  // a failure hands out no bitmap
        return;
    }
    UINT width = 0, height = 0;
    GdipGetImageWidth(bitmap, &width);
    GdipGetImageHeight(bitmap, &height);
    if (width == 0 || height == 0 || width > 8192 || height > 8192) std::abort();
    // Touch every pixel row, so a short buffer shows under the sanitizer.
    BitmapData locked{};
    if (GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &locked) ==
        Ok) {
        unsigned sum = 0;
        for (UINT y = 0; y < height; ++y)
            sum += static_cast<const BYTE*>(
                locked.Scan0)[ptrdiff_t(y) * locked.Stride + (width - 1) * 3];
        GdipBitmapUnlockBits(bitmap, &locked);
        if (sum == 0xFFFFFFFFu) std::abort();  // keeps the reads
    }
    GdipDisposeImage(bitmap);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ULONG_PTR token = [] {
        GdiplusStartupInput input;
        ULONG_PTR t = 0;
        GdiplusStartup(&t, &input, nullptr);
        return t;
    }();
    (void)token;
    Decode(data, size, false);
    Decode(data, size, true);
    return 0;
}
