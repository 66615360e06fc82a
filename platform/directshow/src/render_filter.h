// An input-only filter with one pin, the common part of the sample grabber and the null
// renderer: state, end of stream and the receive path.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/capture_interfaces.h>
#include <tsdshow/graph_interfaces.h>
#include <tsdshow/sample_interfaces.h>

#include <memory>

#include "runtime_filter.h"

namespace tsds {

// The locks are RuntimeFilter's; the render state below is guarded by its filterLock_. A derived
// filter's own locks come after both of RuntimeFilter's.
class RenderFilter
    : public tscom::ComExtend<RuntimeFilter,
                              tscom::Implements<IAMFilterMiscFlags, IID_IAMFilterMiscFlags>> {
  public:
    // IMediaFilter. Stop stops accepting samples, waits for a sample in progress, decommits the
    // allocator (which releases an upstream thread waiting for a buffer).
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

    // IAMFilterMiscFlags: a renderer, so the graph waits for its EC_COMPLETE.
    ULONG STDMETHODCALLTYPE GetMiscFlags() override;

  protected:
    RenderFilter(const CLSID& clsid, const char16_t* pinName);
    ~RenderFilter() override;

    // Whether the input pin takes the type. Called on connecting threads.
    virtual bool AcceptsType(const AM_MEDIA_TYPE& mt) = 0;
    // One sample, on the upstream streaming thread with receiveLock_ held. S_FALSE tells the
    // upstream filter to stop sending.
    virtual HRESULT OnSample(IMediaSample* sample) = 0;
    virtual HRESULT ReceiveCanBlock() { return S_FALSE; }

    // The connection's media type (VFW_E_NOT_CONNECTED when unconnected).
    HRESULT ConnectionType(AM_MEDIA_TYPE* mt);

  private:
    class InputPin;
    friend class InputPin;

    // Posts EC_COMPLETE, with no lock of this filter's held.
    void PostComplete();

    std::unique_ptr<InputPin> pin_;
    // Guarded by filterLock_:
    bool endOfStream_ = false;
    bool completeSent_ = false;  // EC_COMPLETE was posted for this run
};

}  // namespace tsds
