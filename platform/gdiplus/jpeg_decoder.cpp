// JPEG decoding with the TurboJPEG API: one decompressor per thread, scan limit, strict errors.
#include "jpeg_decoder.h"

#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "pixel_format.h"
#include "tscom/kernel.h"

namespace tsgdip {

using namespace Gdiplus;

namespace {

// TurboJPEG handles are not thread-safe; each decoding thread keeps one for its lifetime.
// A header that fails to parse leaves the handle's decoder in the middle of a header (the next
// image then reads as a second start marker), so a handle is replaced after every failure.
class ThreadDecoder {
  public:
    ~ThreadDecoder() { Discard(); }
    tjhandle Get() {
        if (!handle_) handle_ = tjInitDecompress();
        return handle_;
    }
    void Discard() {
        if (handle_) tjDestroy(handle_);
        handle_ = nullptr;
    }

  private:
    tjhandle handle_ = nullptr;
};

thread_local ThreadDecoder t_decoder;

void Trace(const char* what, tjhandle handle) {
    char line[300];
    snprintf(line, sizeof line, "tsgdiplus: JPEG %s: %s\n", what, tjGetErrorStr2(handle));
    OutputDebugStringA(line);
}

// Adobe-style CMYK as stored by common encoders (inverted: 255 is no ink), as libjpeg-turbo's
// own tools read it.
void CmykToBgr(const BYTE* cmyk, BYTE* bgr, int count) {
    for (int i = 0; i < count; ++i, cmyk += 4, bgr += 3) {
        const unsigned k = cmyk[3];
        bgr[0] = BYTE((cmyk[2] * k + 127) / 255);
        bgr[1] = BYTE((cmyk[1] * k + 127) / 255);
        bgr[2] = BYTE((cmyk[0] * k + 127) / 255);
    }
}

bool IsProgressiveFrame(BYTE marker) {
    return marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
}

// The scans of a progressive JPEG, counted by walking its marker segments and skipping the
// entropy-coded data behind each start of scan; 0 for a baseline one. Counting stops once it
// passes maxScans. Linear in the bytes, no decoding.
long long ProgressiveScans(const BYTE* data, size_t size, long long maxScans) {
    bool progressive = false;
    long long scans = 0;
    size_t i = 2;  // after the start-of-image marker
    while (i + 1 < size) {
        if (data[i] != 0xFF) {  // not at a marker: look for the next one
            ++i;
            continue;
        }
        const BYTE marker = data[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (marker == 0xD9) break;                                           // end of image
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (i + 1 >= size) break;
        const size_t length = (size_t(data[i]) << 8) | data[i + 1];
        if (length < 2) break;
        if (IsProgressiveFrame(marker)) progressive = true;
        i += length;
        if (marker != 0xDA) continue;
        if (!progressive) return 0;  // a scan before any progressive frame header: baseline
        if (++scans > maxScans) break;
        // Entropy-coded data runs to the next marker other than a stuffed zero or a restart.
        while (i + 1 < size) {
            const void* hit = std::memchr(data + i, 0xFF, size - i - 1);
            if (!hit) {
                i = size;
                break;
            }
            i = size_t(static_cast<const BYTE*>(hit) - data);
            const BYTE next = data[i + 1];
            if (next == 0xFF)
                ++i;
            else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7))
                i += 2;
            else
                break;
        }
    }
    return progressive ? scans : 0;
}

}  // namespace

void FitSize(INT width, INT height, INT fitWidth, INT fitHeight, INT* outWidth, INT* outHeight) {
    // Compare width/height with fitWidth/fitHeight without rounding.
    if ((long long)width * fitHeight >= (long long)height * fitWidth) {
        *outWidth = fitWidth;
        *outHeight = INT(((long long)height * fitWidth + width / 2) / width);
    } else {
        *outHeight = fitHeight;
        *outWidth = INT(((long long)width * fitHeight + height / 2) / height);
    }
    if (*outWidth < 1) *outWidth = 1;
    if (*outHeight < 1) *outHeight = 1;
}

Status DecodeJpeg(const BYTE* data, size_t size, INT fitWidth, INT fitHeight, bool bottomUp,
                  std::shared_ptr<Surface>* out) {
    out->reset();
    if (!data || size < 3 || data[0] != 0xFF || data[1] != 0xD8 || data[2] != 0xFF)
        return UnknownImageFormat;
    if (size > 0xFFFFFFFFull) return InvalidParameter;
    tjhandle handle = t_decoder.Get();
    if (!handle) return OutOfMemory;

    int width = 0, height = 0, subsampling = 0, colorspace = 0;
    if (tjDecompressHeader3(handle, data, (unsigned long)size, &width, &height, &subsampling,
                            &colorspace) != 0) {
        Trace("header", handle);
        t_decoder.Discard();
        return InvalidParameter;
    }
    if (width <= 0 || height <= 0) return InvalidParameter;
    if (width > kMaxJpegDimension || height > kMaxJpegDimension) return ValueOverflow;
    const long long pixels = (long long)width * height;
    if (ProgressiveScans(data, size, kMaxProgressiveWork / pixels) * pixels > kMaxProgressiveWork) {
        OutputDebugStringA("tsgdiplus: JPEG refused: too many progressive scans for its size\n");
        return ValueOverflow;
    }

    int outWidth = width, outHeight = height;
    if (fitWidth > 0 && fitHeight > 0 && (width > fitWidth || height > fitHeight)) {
        INT wantWidth = 0, wantHeight = 0;
        FitSize(width, height, fitWidth, fitHeight, &wantWidth, &wantHeight);
        int count = 0;
        const tjscalingfactor* factors = tjGetScalingFactors(&count);
        for (int i = 0; factors && i < count; ++i) {
            // Only 1/2, 1/4 and 1/8: the decoder's fast inverse DCTs. The other factors (3/4,
            // 5/8, ...) run a slow generic one that costs more than decoding at full size and
            // resampling once.
            if (factors[i].num != 1 || factors[i].denom < 2) continue;
            const int w = TJSCALED(width, factors[i]), h = TJSCALED(height, factors[i]);
            if (w >= wantWidth && h >= wantHeight &&
                (long long)w * h < (long long)outWidth * outHeight)
                outWidth = w, outHeight = h;
        }
    }

    std::shared_ptr<Surface> surface;
    // The decoder writes every pixel; only the padding of rows needs zeroing.
    const bool padded = (outWidth * 3) % 4 != 0;
    Status st = Surface::Allocate(outWidth, outHeight, PixelFormat24bppRGB, &surface, padded);
    if (st != Ok) return st;

    // Any warning (truncated data, a corrupt entropy segment) ends the decode as a failure, so a
    // damaged picture is never handed on half grey. The scan limit stops progressive images
    // built to cost seconds of decoding.
    const int flags = TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING | (bottomUp ? TJFLAG_BOTTOMUP : 0);
    int rc;
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
        const int cmykStride = outWidth * 4;
        std::unique_ptr<BYTE[]> cmyk(new (std::nothrow) BYTE[size_t(cmykStride) * outHeight]);
        if (!cmyk) return OutOfMemory;
        // The flags put the CMYK rows in the surface's order already.
        rc = tjDecompress2(handle, data, (unsigned long)size, cmyk.get(), outWidth, cmykStride,
                           outHeight, TJPF_CMYK, flags);
        if (rc == 0)
            for (int y = 0; y < outHeight; ++y)
                CmykToBgr(cmyk.get() + size_t(y) * cmykStride, surface->Row(y), outWidth);
    } else {
        rc = tjDecompress2(handle, data, (unsigned long)size, surface->Row(0), outWidth,
                           surface->Stride(), outHeight, TJPF_BGR, flags);
    }
    if (rc != 0) {
        Trace("decode", handle);
        t_decoder.Discard();
        return InvalidParameter;
    }
    *out = std::move(surface);
    return Ok;
}

}  // namespace tsgdip
