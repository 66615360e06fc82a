// An input-only filter with one pin, the common part of the sample grabber and the null
// renderer: connection, state, end of stream and the receive path.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/capture_interfaces.h>
#include <tsdshow/graph_interfaces.h>
#include <tsdshow/sample_interfaces.h>

#include <mutex>
#include <string>

#include "media_type_util.h"

namespace tsds {

// Locks: filterLock_ guards state, membership, clock and connection; receiveLock_ is held for
// the whole of every Receive, so Stop, which takes it after marking the filter stopped, returns
// only once no sample is being handled. Order: receiveLock_ is never taken with filterLock_
// held; derived classes' locks come after both.
//
// The pin shares the filter's reference count. The filter holds no reference on its graph.
class RenderFilter
    : public tscom::ComObject<
          tscom::Implements<IBaseFilter, IID_IBaseFilter, IID_IMediaFilter, IID_IPersist>,
          tscom::Implements<IAMFilterMiscFlags, IID_IAMFilterMiscFlags>> {
  public:
    // IPersist, IMediaFilter
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    // Stops accepting samples, waits for a sample in progress, decommits the allocator (which
    // releases an upstream thread waiting for a buffer).
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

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

    // Posts an event to the graph, if the filter is in one. Takes no lock of this filter's
    // while the graph is called.
    void NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
    // The connection's media type (VFW_E_NOT_CONNECTED when unconnected).
    HRESULT ConnectionType(AM_MEDIA_TYPE* mt);

  private:
    class InputPin;
    friend class InputPin;

    const CLSID clsid_;
    InputPin* pin_;  // owned

    std::mutex receiveLock_;
    std::mutex filterLock_;
    // Guarded by filterLock_:
    FILTER_STATE state_ = State_Stopped;
    IFilterGraph* graph_ = nullptr;    // not counted: the graph holds the filter
    IMediaEventSink* sink_ = nullptr;  // the graph's, not counted
    std::u16string name_;
    ComPtr<IReferenceClock> clock_;
    ComPtr<IPin> connected_;
    ComPtr<IMemAllocator> allocator_;
    MediaType type_;
    bool flushing_ = false;
    bool endOfStream_ = false;
    bool completeSent_ = false;  // EC_COMPLETE was posted for this run
};

}  // namespace tsds
