// The smart tee: one input, a "Capture" output that passes every sample on as it came, and a
// "Preview" output that passes the same pictures without time stamps.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/filter_interfaces.h>
#include <tsdshow/graph_interfaces.h>
#include <tsdshow/sample_interfaces.h>

#include <mutex>
#include <string>

#include "media_type_util.h"

namespace tsds {

// The outputs deliver the upstream's own samples: the capture output the very sample, the
// preview output a sample of its own over the same buffer, which keeps the upstream's sample
// (and so one of its buffers) until the preview's downstream lets it go. A source must
// therefore grant the tee more than one buffer. The preview's result never stops the capture
// stream, and a preview output whose downstream refused a sample gets the next one again.
//
// Both outputs connect only once the input is connected, with the input's type, and hand
// their downstream the upstream's allocator (read-only on the preview output).
//
// Locks: filterLock_ guards state, membership, clock and the connections; receiveLock_ is held
// for the whole of every Receive, so Stop returns only once no sample is being passed on. Order:
// receiveLock_ is never taken with filterLock_ held; no peer is called with filterLock_ held.
// The pins share the filter's reference count; the filter holds no reference on its graph.
class SmartTee final
    : public tscom::ComObject<
          tscom::Implements<IBaseFilter, IID_IBaseFilter, IID_IMediaFilter, IID_IPersist>> {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    // IPersist, IMediaFilter
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter. The pins are "Input", "Capture" and "Preview", in that order.
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

  private:
    class InputPin;
    class OutputPin;
    class PreviewSample;
    friend class InputPin;
    friend class OutputPin;

    SmartTee();
    ~SmartTee() override;

    // Upstream streaming thread, receiveLock_ held.
    HRESULT PassOn(IMediaSample* sample);

    InputPin* input_;     // owned
    OutputPin* capture_;  // owned
    OutputPin* preview_;  // owned

    std::mutex receiveLock_;
    std::mutex filterLock_;
    // Guarded by filterLock_:
    FILTER_STATE state_ = State_Stopped;
    IFilterGraph* graph_ = nullptr;  // not counted: the graph holds the filter
    std::u16string name_;
    ComPtr<IReferenceClock> clock_;
    bool flushing_ = false;
};

}  // namespace tsds
