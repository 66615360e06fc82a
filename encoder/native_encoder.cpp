// NativeEncoder: raw RGB32 frames (320x240 unless set) with caller-given times into one H.264 file.
#include "native_encoder.h"

#include <tsmf/mf.h>

#include <algorithm>

namespace TsEncoder {
namespace {

// The default frame: 320x240 at 800 kbit/s; other sizes scale the bit rate from it.
constexpr UINT32 VIDEO_WIDTH = 320;
constexpr UINT32 VIDEO_HEIGHT = 240;
constexpr UINT32 VIDEO_BIT_RATE = 800000;
constexpr UINT32 VIDEO_MAX_DEFAULT_BIT_RATE = 8000000;
// Ratios are packed into 64 bits, numerator in the upper half and denominator in the lower: 25/1
// here, 1/1 for the pixel aspect.
constexpr UINT64 VIDEO_FRAME_RATE = (UINT64(25) << 32) | 1;
constexpr UINT64 VIDEO_PIXEL_ASPECT = (UINT64(1) << 32) | 1;
constexpr ULONG VIDEO_MF_VERSION = 0x00020070;

const GUID VIDEO_ENCODING_FORMAT = MFVideoFormat_H264;
const GUID VIDEO_INPUT_FORMAT = MFVideoFormat_RGB32;

// Takes the pointer's address so that it can be nulled: a repeated call, or one for an object
// never created, does nothing.
template <class T>
void SafeRelease(T** pp) {
    if (*pp) {
        (*pp)->Release();
        *pp = nullptr;
    }
}

}  // namespace

// The flag is tested as well because a failed set-up leaves no writer but still holds the platform
// start-up.
NativeEncoder::~NativeEncoder() {
    if (pSinkWriter || startupOutstanding) FinishEncoding();
}

UINT32 NativeEncoder::DefaultBitRate(UINT32 frameWidth, UINT32 frameHeight) {
    if (frameWidth == 0 || frameHeight == 0 || frameWidth > kMaxDimension ||
        frameHeight > kMaxDimension) {
        return 0;
    }
    // Multiplied in 64 bits, since even 320x240 gives 61,440,000,000 before the division. 640x480
    // yields 3,200,000; 1920x1080 yields 21,600,000 and is cut to 8,000,000.
    const UINT64 scaled =
        UINT64(VIDEO_BIT_RATE) * frameWidth * frameHeight / (UINT64(VIDEO_WIDTH) * VIDEO_HEIGHT);
    return static_cast<UINT32>(std::clamp<UINT64>(scaled, 1, VIDEO_MAX_DEFAULT_BIT_RATE));
}

int NativeEncoder::InitiatlizeEncoder() {
    if (pSinkWriter || startupOutstanding) FinishEncoding();
    // Cleared only after the earlier file is finished, so a failure in finalising that one is not
    // reported against the new file.
    firstFailure = S_OK;
    if (width == 0 || height == 0 || width > kMaxDimension || height > kMaxDimension ||
        bitRate == 0) {
        KeepFailure(E_INVALIDARG);
        return 0;
    }
    HRESULT hr = MFStartup(VIDEO_MF_VERSION, MFSTARTUP_FULL);
    KeepFailure(hr);
    if (FAILED(hr)) return hr;
    // Set before the writer is created, so that FinishEncoding or the destructor balances
    // MFStartup even when the set-up below fails.
    startupOutstanding = true;
    pSinkWriter = nullptr;
    hr = InitializeSinkWriter(&pSinkWriter, &sinkStreamIndex);
    if (!pSinkWriter) {
        // A set-up that failed without saying why (no writer and a success code) still failed.
        KeepFailure(SUCCEEDED(hr) ? E_FAIL : hr);
        return 0;
    }
    KeepFailure(hr);
    return SUCCEEDED(hr) ? 1 : 0;
}

HRESULT NativeEncoder::InitializeSinkWriter(IMFSinkWriter** ppWriter, DWORD* pStreamIndex) {
    *ppWriter = nullptr;
    *pStreamIndex = 0;

    IMFSinkWriter* pWriter = nullptr;
    IMFMediaType* pMediaTypeOut = nullptr;
    IMFMediaType* pMediaTypeIn = nullptr;
    DWORD streamIndex = 0;
    // Width in the upper 32 bits, height in the lower, as MF_MT_FRAME_SIZE expects; both media
    // types share the value.
    const UINT64 frameSize = (UINT64(width) << 32) | height;

    HRESULT hr = MFCreateSinkWriterFromURL(fname, nullptr, nullptr, &pWriter);
    // Nothing but the writer has been asked for yet, so this early return has nothing to release.
    if (!pWriter) {
        // The result stays 0; the cause is kept for LastError.
        KeepFailure(hr);
        return 0;
    }

    // From here each step runs only if the one before succeeded. The first failure therefore stays
    // in hr and control still reaches the releases at the end.
    if (SUCCEEDED(hr)) hr = MFCreateMediaType(&pMediaTypeOut);
    if (SUCCEEDED(hr)) hr = pMediaTypeOut->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = pMediaTypeOut->SetGUID(MF_MT_SUBTYPE, VIDEO_ENCODING_FORMAT);
    if (SUCCEEDED(hr)) hr = pMediaTypeOut->SetUINT32(MF_MT_AVG_BITRATE, bitRate);
    if (SUCCEEDED(hr)) {
        hr = pMediaTypeOut->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    }
    if (SUCCEEDED(hr)) hr = pMediaTypeOut->SetUINT64(MF_MT_FRAME_SIZE, frameSize);
    if (SUCCEEDED(hr)) hr = pMediaTypeOut->SetUINT64(MF_MT_FRAME_RATE, VIDEO_FRAME_RATE);
    if (SUCCEEDED(hr)) hr = pMediaTypeOut->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, VIDEO_PIXEL_ASPECT);
    // The output type must be added first: AddStream supplies the stream index that
    // SetInputMediaType needs.
    if (SUCCEEDED(hr)) hr = pWriter->AddStream(pMediaTypeOut, &streamIndex);

    // The input type describes what WriteFrame delivers: the same size, rate and aspect, but
    // uncompressed RGB32 and without a bit rate. The writer encodes from this type to the output
    // type.
    if (SUCCEEDED(hr)) hr = MFCreateMediaType(&pMediaTypeIn);
    if (SUCCEEDED(hr)) hr = pMediaTypeIn->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    if (SUCCEEDED(hr)) hr = pMediaTypeIn->SetGUID(MF_MT_SUBTYPE, VIDEO_INPUT_FORMAT);
    if (SUCCEEDED(hr)) {
        hr = pMediaTypeIn->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    }
    if (SUCCEEDED(hr)) hr = pMediaTypeIn->SetUINT64(MF_MT_FRAME_SIZE, frameSize);
    if (SUCCEEDED(hr)) hr = pMediaTypeIn->SetUINT64(MF_MT_FRAME_RATE, VIDEO_FRAME_RATE);
    if (SUCCEEDED(hr)) hr = pMediaTypeIn->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, VIDEO_PIXEL_ASPECT);
    if (SUCCEEDED(hr)) hr = pWriter->SetInputMediaType(streamIndex, pMediaTypeIn, nullptr);

    // Comes after both types are set, and must succeed before WriteFrame may send samples.
    if (SUCCEEDED(hr)) hr = pWriter->BeginWriting();

    if (SUCCEEDED(hr)) {
        *ppWriter = pWriter;
        (*ppWriter)->AddRef();
        *pStreamIndex = streamIndex;
    }

    // Drops the local reference. After success the caller's AddRef'd one keeps the writer alive;
    // after a failure nothing was handed out, and the writer goes with this release.
    SafeRelease(&pWriter);
    SafeRelease(&pMediaTypeOut);
    SafeRelease(&pMediaTypeIn);
    return hr;
}

int NativeEncoder::WriteFrame(const UINT32* p, UINT64 TimeStamp, UINT64 FrameDuration) {
    // Same bits, read as signed: 2^63 and above become negative times.
    const LONGLONG rtStart = static_cast<LONGLONG>(TimeStamp);
    const LONGLONG rtDuration = static_cast<LONGLONG>(FrameDuration);
    // The result reaches the caller only through LastError. A failed frame does not stop later
    // ones, and KeepFailure retains the first failure.
    KeepFailure(WriteFrame(pSinkWriter, sinkStreamIndex, rtStart, rtDuration, p));
    return 0;
}

HRESULT NativeEncoder::WriteFrame(IMFSinkWriter* pWriter, DWORD streamIndex,
                                  const LONGLONG& rtStart, const LONGLONG& rtDuration,
                                  const UINT32* pImageData) {
    // Success rather than an error, so frames arriving after FinishEncoding or a failed set-up do
    // not alter LastError.
    if (!pWriter) return S_OK;
    // Within kMaxDimension these fit their types: 8192x8192 gives a stride of 32,768 and
    // 268,435,456 bytes.
    const LONG stride = static_cast<LONG>(width * 4);
    const DWORD frameBytes = static_cast<DWORD>(stride) * height;

    IMFSample* pSample = nullptr;
    IMFMediaBuffer* pBuffer = nullptr;
    BYTE* pData = nullptr;

    // The frame gets a buffer of its own, so the caller's pixels are needed only until the copy
    // below is done.
    HRESULT hr = MFCreateMemoryBuffer(frameBytes, &pBuffer);
    if (SUCCEEDED(hr)) hr = pBuffer->Lock(&pData, nullptr, nullptr);
    if (SUCCEEDED(hr)) {
        hr = MFCopyImage(pData, stride, reinterpret_cast<const BYTE*>(pImageData), stride,
                         static_cast<DWORD>(stride), height);
    }
    // Unlocked also when Lock or the copy failed.
    if (pBuffer) pBuffer->Unlock();

    // A new memory buffer has a current length of 0, and copying through the locked pointer does
    // not change it. Without this call the sample would carry no data.
    if (SUCCEEDED(hr)) hr = pBuffer->SetCurrentLength(frameBytes);
    if (SUCCEEDED(hr)) hr = MFCreateSample(&pSample);
    if (SUCCEEDED(hr)) hr = pSample->AddBuffer(pBuffer);
    if (SUCCEEDED(hr)) hr = pSample->SetSampleTime(rtStart);
    if (SUCCEEDED(hr)) hr = pSample->SetSampleDuration(rtDuration);
    if (SUCCEEDED(hr)) hr = pWriter->WriteSample(streamIndex, pSample);

    // Gives up only this method's references; a writer still working on the sample holds its own.
    SafeRelease(&pSample);
    SafeRelease(&pBuffer);
    return hr;
}

int NativeEncoder::FinishEncoding() {
    // The order matters: finalising completes the file and needs a live writer, and the writer
    // must be released before the platform is shut down.
    if (pSinkWriter) KeepFailure(pSinkWriter->Finalize());
    SafeRelease(&pSinkWriter);
    // MFStartup calls are counted, so each is matched by exactly one MFShutdown. Clearing the flag
    // makes a second call harmless, such as the destructor's after an explicit finish.
    if (startupOutstanding) {
        MFShutdown();
        startupOutstanding = false;
    }
    return 0;
}

}  // namespace TsEncoder
