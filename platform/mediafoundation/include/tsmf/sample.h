// IMFSample: a media sample, an ordered list of buffers with a presentation time and duration.
#pragma once

#ifdef _WIN32
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <tscom/com.h>
#else  // _WIN32

#include "tsmf/attributes.h"
#include "tsmf/media_buffer.h"

DEFINE_GUID(IID_IMFSample, 0xc40a00f2, 0xb93a, 0x4d80, 0xae, 0x8c, 0x5a, 0x1c, 0x63, 0x4f, 0x58,
            0xe4);

// Times and durations are in 100-nanosecond units. The sample holds one reference to each of
// its buffers.
struct IMFSample : public IMFAttributes {
    // MF_E_NO_SAMPLE_TIMESTAMP until SetSampleTime was called.
    virtual HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) = 0;
    // MF_E_NO_SAMPLE_DURATION until SetSampleDuration was called.
    virtual HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* phnsSampleDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG hnsSampleDuration) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) = 0;
    // The caller receives a reference. E_INVALIDARG for an index past the end.
    virtual HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex,
                                                       IMFMediaBuffer** ppBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveAllBuffers() = 0;
    // The sum of the buffers' current lengths.
    virtual HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) = 0;

  protected:
    ~IMFSample() = default;
};

#endif  // _WIN32
