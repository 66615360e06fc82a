// The sample grabber's interfaces: a host configures the accepted type and receives every
// sample through a callback on the streaming thread.
#pragma once

#ifdef _WIN32
#include <dshow.h>
#include <qedit.h>
#include <tscom/com.h>
#else  // _WIN32

#include <tscom/unknown.h>

#include "tsdshow/media_types.h"
#include "tsdshow/sample_interfaces.h"

DEFINE_GUID(IID_ISampleGrabberCB, 0x0579154A, 0x2B53, 0x4994, 0xB0, 0xD0, 0xE7, 0x73, 0x14, 0x8E,
            0xFF, 0x85);
DEFINE_GUID(IID_ISampleGrabber, 0x6B652FFF, 0x11FE, 0x4FCE, 0x92, 0xAD, 0x02, 0x66, 0xB5, 0xD7,
            0xC7, 0x8F);

// Called on the upstream streaming thread for every sample the grabber receives, while the
// sample is held; the callee must not keep the sample or buffer pointer past its return unless
// it AddRefs the sample. SampleTime is the sample's start time in seconds (0 when unstamped).
struct ISampleGrabberCB : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SampleCB(double SampleTime, IMediaSample* pSample) = 0;
    virtual HRESULT STDMETHODCALLTYPE BufferCB(double SampleTime, BYTE* pBuffer,
                                               LONG BufferLen) = 0;

  protected:
    ~ISampleGrabberCB() = default;
};

struct ISampleGrabber : public IUnknown {
    // One shot: after the first sample the grabber reports EC_COMPLETE and rejects the rest.
    virtual HRESULT STDMETHODCALLTYPE SetOneShot(BOOL OneShot) = 0;
    // The type the input pin accepts: GUID_NULL members (major, subtype, format) match anything.
    // A null pointer accepts any type. Takes effect at the next connection.
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* pType) = 0;
    // VFW_E_NOT_CONNECTED when unconnected; otherwise a copy the caller frees with FreeMediaType.
    virtual HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* pType) = 0;
    // Keep a copy of the last sample's bytes for GetCurrentBuffer.
    virtual HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL BufferThem) = 0;
    // pBuffer null: *pBufferSize receives the size. Otherwise copies at most *pBufferSize bytes
    // (E_OUTOFMEMORY when too small). VFW_E_WRONG_STATE when nothing is buffered.
    virtual HRESULT STDMETHODCALLTYPE GetCurrentBuffer(LONG* pBufferSize, LONG* pBuffer) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** ppSample) = 0;
    // WhichMethodToCallback: 0 calls SampleCB, 1 calls BufferCB. The grabber holds a reference.
    virtual HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* pCallback,
                                                  LONG WhichMethodToCallback) = 0;

  protected:
    ~ISampleGrabber() = default;
};

#endif  // _WIN32
