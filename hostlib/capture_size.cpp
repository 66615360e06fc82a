// The frame size of a capture pin through IAMStreamConfig.
#include "tshost/capture_size.h"

#include <algorithm>

namespace TsHost {
namespace {

// Walks the video capabilities a pin offers, either to compute the offered size nearest to a
// wanted one or to set a size on the pin. NearestCaptureSize and SetCaptureSize each pass a lambda
// to EachCapability, which frees the media type after each visit, so a visitor must not keep the
// pointers it gets. SetCaptureSize takes only a size that some capability describes exactly, so an
// arbitrary wanted size goes through NearestCaptureSize first.
void DeleteType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
}

// The result points into mt's format block and dies with it. Null means the block is not a
// VIDEOINFOHEADER or is too short to hold one.
BITMAPINFOHEADER* HeaderOf(AM_MEDIA_TYPE* mt) {
    if (!mt || mt->formattype != FORMAT_VideoInfo || !mt->pbFormat ||
        mt->cbFormat < sizeof(VIDEOINFOHEADER))
        return nullptr;
    return &reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
}

// The largest size a capability allows along one side, at or below want; 0 when none.
LONG FitSide(LONG want, LONG minSide, LONG maxSide, LONG step) {
    if (want < minSide) return 0;
    if (step <= 0) return 0;
    const LONG top = std::min(want, maxSide);
    // Steps count from minSide, not from zero: want 500 with minSide 160, maxSide 640 and step 16
    // gives 340 / 16 = 21 whole steps, so 160 + 336 = 496.
    return minSide + (top - minSide) / step * step;
}

// Calls visit(caps, type's header, type) for each capability in bitCount bits; stops when it
// returns true. The pin's error, or S_OK.
template <typename Visit>
HRESULT EachCapability(IAMStreamConfig* config, WORD bitCount, Visit visit) {
    if (!config) return E_POINTER;
    int count = 0, size = 0;
    HRESULT hr = config->GetNumberOfCapabilities(&count, &size);
    if (FAILED(hr)) return hr;
    if (size < int(sizeof(VIDEO_STREAM_CONFIG_CAPS))) return E_UNEXPECTED;
    for (int i = 0; i < count; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps{};
        hr = config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps));
        // A success code other than S_OK ends the walk without an error; only a failure code
        // reaches the caller.
        if (hr != S_OK) {
            DeleteType(mt);
            if (FAILED(hr)) return hr;
            break;
        }
        BITMAPINFOHEADER* bmi = HeaderOf(mt);
        const bool done = bmi && bmi->biBitCount == bitCount && visit(caps, bmi, mt);
        DeleteType(mt);
        if (done) break;
    }
    return S_OK;
}

}  // namespace

HRESULT NearestCaptureSize(IAMStreamConfig* config, LONG width, LONG height, WORD bitCount,
                           LONG* outWidth, LONG* outHeight) {
    if (!outWidth || !outHeight) return E_POINTER;
    LONG bestW = 0, bestH = 0, smallW = 0, smallH = 0;
    bool any = false;
    const HRESULT hr = EachCapability(
        config, bitCount, [&](const VIDEO_STREAM_CONFIG_CAPS& caps, BITMAPINFOHEADER*, auto*) {
            const SIZE lo = caps.MinOutputSize, hi = caps.MaxOutputSize;
            // The products are taken in 64 bits because two LONG sides can overflow 32.
            if (!any || LONGLONG(lo.cx) * lo.cy < LONGLONG(smallW) * smallH)
                smallW = lo.cx, smallH = lo.cy;
            any = true;
            // A granularity of 0 marks a side that cannot vary, so its minimum is the only
            // candidate; FitSide would return 0 for it.
            const LONG w = caps.OutputGranularityX > 0
                               ? FitSide(width, lo.cx, hi.cx, caps.OutputGranularityX)
                               : (width >= lo.cx ? lo.cx : 0);
            const LONG h = caps.OutputGranularityY > 0
                               ? FitSide(height, lo.cy, hi.cy, caps.OutputGranularityY)
                               : (height >= lo.cy ? lo.cy : 0);
            // The strict comparison keeps the first of two capabilities with equal area.
            if (w > 0 && h > 0 && LONGLONG(w) * h > LONGLONG(bestW) * bestH) bestW = w, bestH = h;
            return false;
        });
    if (FAILED(hr)) return hr;
    if (!any) return VFW_E_INVALIDMEDIATYPE;
    *outWidth = bestW ? bestW : smallW;
    *outHeight = bestW ? bestH : smallH;
    return S_OK;
}

HRESULT SetCaptureSize(IAMStreamConfig* config, LONG width, LONG height, WORD bitCount) {
    // Stays in place when no capability describes the size; otherwise SetFormat's result replaces
    // it.
    HRESULT result = VFW_E_INVALIDMEDIATYPE;
    const HRESULT hr = EachCapability(
        config, bitCount,
        [&](const VIDEO_STREAM_CONFIG_CAPS& caps, BITMAPINFOHEADER* bmi, AM_MEDIA_TYPE* mt) {
            const SIZE lo = caps.MinOutputSize, hi = caps.MaxOutputSize;
            // Accepts the values FitSide can produce: with min 160 and step 16, 496 passes (336 %
            // 16 is 0) and 500 does not.
            auto describes = [](LONG v, LONG min, LONG max, LONG step) {
                if (v < min || v > max) return false;
                return step > 0 ? (v - min) % step == 0 : v == min;
            };
            if (!describes(width, lo.cx, hi.cx, caps.OutputGranularityX) ||
                !describes(height, lo.cy, hi.cy, caps.OutputGranularityY))
                return false;
            bmi->biWidth = width;
            bmi->biHeight = height;
            // Rows are padded to whole 32-bit units: 322 pixels at 24 bits are 7728 bits, rounded
            // up to 7744, which is 968 bytes a row.
            bmi->biSizeImage = ((DWORD(width) * bitCount + 31) & ~31u) / 8 * DWORD(height);
            mt->lSampleSize = bmi->biSizeImage;
            // Must run inside the visit, while mt still exists. The walk then ends even if
            // SetFormat fails, so no later capability is tried.
            result = config->SetFormat(mt);
            return true;
        });
    return FAILED(hr) ? hr : result;
}

}  // namespace TsHost
