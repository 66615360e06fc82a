// IMFSinkWriter: encodes samples and writes them into a media file.
#pragma once

#ifdef _WIN32
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <tscom/com.h>
#else  // _WIN32

#include "tsmf/attributes.h"
#include "tsmf/media_type.h"
#include "tsmf/sample.h"

DEFINE_GUID(IID_IMFSinkWriter, 0x3137f1cd, 0xfe5e, 0x4805, 0xa5, 0xd8, 0xfb, 0x47, 0x74, 0x48, 0xcb,
            0x3d);

// Calling order: AddStream and SetInputMediaType, BeginWriting, WriteSample per sample,
// Finalize. A call out of this order gives MF_E_INVALIDREQUEST and changes nothing.
// Every method may be called from any thread; calls are serialised inside the writer.
struct IMFSinkWriter : public IUnknown {
    // Adds a stream of the given output type and returns its index. This writer encodes one
    // H.264 video stream: major type video, subtype H.264, MF_MT_FRAME_SIZE (even width and
    // height), MF_MT_FRAME_RATE and MF_MT_AVG_BITRATE required; MF_MT_INTERLACE_MODE, when set,
    // progressive; MF_MT_PIXEL_ASPECT_RATIO optional (1:1 when absent). Anything else gives
    // MF_E_INVALIDMEDIATYPE; a second stream gives MF_E_INVALIDREQUEST.
    virtual HRESULT STDMETHODCALLTYPE AddStream(IMFMediaType* pTargetMediaType,
                                                DWORD* pdwStreamIndex) = 0;
    // Sets the format of the samples the caller writes to the stream: RGB32 of the output's
    // frame size. Rows are bottom-up (the first row in memory is the bottom of the picture)
    // unless MF_MT_DEFAULT_STRIDE is positive; the stride's magnitude, when given, is the row
    // pitch. pEncodingParameters may pin the encoder's effort
    // (CODECAPI_AVEncCommonQualityVsSpeed, 0 fastest to 100 best) and its threads
    // (CODECAPI_AVEncNumWorkerThreads); what is not pinned the writer chooses from the frame size,
    // the bit rate and the rate the first two samples' times show.
    virtual HRESULT STDMETHODCALLTYPE SetInputMediaType(DWORD dwStreamIndex,
                                                        IMFMediaType* pInputMediaType,
                                                        IMFAttributes* pEncodingParameters) = 0;
    // Opens the encoder and writes the file header.
    virtual HRESULT STDMETHODCALLTYPE BeginWriting() = 0;
    // Converts the sample, hands it to the encoder and writes what the encoder produced before
    // returning; the sample's pixels are not used after the call. The encoder holds about ten
    // pictures (look-ahead), which Finalize drains; the first picture waits (converted) for the
    // second sample, whose time sets the encoder's effort. Key frames come once a second of sample
    // time; between them up to three B-frames (not in AVI), whose decode times the writer
    // derives so that sample times reach the file unchanged. The sample's time must be set, not
    // negative, and later than the previous accepted sample's time; otherwise the sample is
    // refused with MF_E_INVALID_TIMESTAMP (MF_E_NO_SAMPLE_TIMESTAMP when unset) and the writer
    // carries on with the next one. A missing or negative duration counts as unknown. The writer
    // keeps no reference to the sample.
    virtual HRESULT STDMETHODCALLTYPE WriteSample(DWORD dwStreamIndex, IMFSample* pSample) = 0;
    // Drains the encoder, writes the file trailer and closes the file. Afterwards every call
    // gives MF_E_INVALIDREQUEST.
    virtual HRESULT STDMETHODCALLTYPE Finalize() = 0;

  protected:
    ~IMFSinkWriter() = default;
};

#endif  // _WIN32
