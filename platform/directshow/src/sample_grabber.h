// The sample grabber: an input-only filter that hands every sample to the host's callback on
// the streaming thread, and may keep a copy of the last sample's bytes.
#pragma once

#include <tsdshow/sample_grabber.h>

#include <mutex>
#include <vector>

#include "media_type_util.h"
#include "render_filter.h"

namespace tsds {

// Its pin is "Input". Unlike a grabber that passes samples on, this one has no output pin: it
// ends the stream (it is a renderer). grabLock_ guards the settings and the buffered copy; it
// comes after RenderFilter's locks and is never held while the callback runs.
class SampleGrabber final
    : public tscom::ComExtend<RenderFilter, tscom::Implements<ISampleGrabber, IID_ISampleGrabber>> {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    HRESULT STDMETHODCALLTYPE SetOneShot(BOOL OneShot) override;
    HRESULT STDMETHODCALLTYPE SetMediaType(const AM_MEDIA_TYPE* pType) override;
    HRESULT STDMETHODCALLTYPE GetConnectedMediaType(AM_MEDIA_TYPE* pType) override;
    HRESULT STDMETHODCALLTYPE SetBufferSamples(BOOL BufferThem) override;
    HRESULT STDMETHODCALLTYPE GetCurrentBuffer(LONG* pBufferSize, LONG* pBuffer) override;
    // Samples are not kept (holding one would starve the upstream allocator): E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE GetCurrentSample(IMediaSample** ppSample) override;
    HRESULT STDMETHODCALLTYPE SetCallback(ISampleGrabberCB* pCallback,
                                          LONG WhichMethodToCallback) override;

  private:
    SampleGrabber();
    ~SampleGrabber() override = default;

    bool AcceptsType(const AM_MEDIA_TYPE& mt) override;
    HRESULT OnSample(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override;

    std::mutex grabLock_;
    // Guarded by grabLock_:
    MediaType wanted_;  // unset: any type
    ComPtr<ISampleGrabberCB> callback_;
    LONG callbackMethod_ = 0;
    bool oneShot_ = false;
    bool shotTaken_ = false;
    bool buffering_ = false;
    bool haveBuffer_ = false;
    std::vector<BYTE> buffer_;
};

}  // namespace tsds
