// The base-filter plumbing shared by the runtime's own filters (the render filters and the smart
// tee): class, state, clock, graph membership, the pin list, and the common part of their pins.
#pragma once

#include <tscom/com_object.h>
#include <tscom/strings.h>
#include <tsdshow/errors.h>
#include <tsdshow/filter_interfaces.h>
#include <tsdshow/graph_interfaces.h>
#include <tsdshow/sample_interfaces.h>

#include <mutex>
#include <string>
#include <vector>

#include "media_type_util.h"

namespace tsds {

class RuntimeInputPin;

// Locks: filterLock_ guards state, flushing, membership, clock and the pins' connections;
// receiveLock_ is held for the whole of every Receive, so a Stop that takes it after marking the
// filter stopped returns only once no sample is being handled. Order: receiveLock_ is never
// taken with filterLock_ held; no peer is called with filterLock_ held; a derived filter's own
// locks come after both.
//
// The pins are members of the derived filter, which adds them in its constructor; they share
// the filter's reference count. The filter holds no reference on its graph.
class RuntimeFilter
    : public tscom::ComObject<
          tscom::Implements<IBaseFilter, IID_IBaseFilter, IID_IMediaFilter, IID_IPersist>> {
  public:
    // IPersist, IMediaFilter; Stop, Pause and Run are the derived filter's.
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;

    // IBaseFilter. The pins in the order they were added, found by their names.
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

  protected:
    explicit RuntimeFilter(const CLSID& clsid) : clsid_(clsid) {}
    ~RuntimeFilter() override = default;

    // Adds a pin of the derived filter under its name (which must outlive the filter). Called
    // by the derived constructor only.
    void AddPin(IPin* pin, const char16_t* name) { pins_.push_back({pin, name}); }
    // Posts an event to the graph, if the filter is in one. Takes no lock of this filter's while
    // the graph is called.
    void NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

    std::mutex receiveLock_;
    std::mutex filterLock_;
    // Guarded by filterLock_:
    FILTER_STATE state_ = State_Stopped;
    bool flushing_ = false;

  private:
    friend class RuntimeInputPin;

    struct NamedPin {
        IPin* pin;
        const char16_t* name;
    };

    const CLSID clsid_;
    std::vector<NamedPin> pins_;  // filled by the constructors, constant after
    // Guarded by filterLock_:
    IFilterGraph* graph_ = nullptr;    // not counted: the graph holds the filter
    IMediaEventSink* sink_ = nullptr;  // the graph's, not counted
    std::u16string name_;
    ComPtr<IReferenceClock> clock_;
};

// A task-memory copy of a pin's name, for QueryId.
HRESULT CopyPinId(const char16_t* name, LPWSTR* Id);

// What every pin of these filters has: its filter, name and direction. Rows are the pin's
// interfaces beside IPin.
template <typename... Rows>
class RuntimePin : public tscom::ComMember<tscom::Implements<IPin, IID_IPin>, Rows...> {
  public:
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override {
        if (!pInfo) return E_POINTER;
        pInfo->pFilter = filter_;
        pInfo->pFilter->AddRef();
        pInfo->dir = direction_;
        StringCchCopyW(pInfo->achName, MAX_PIN_NAME, name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override {
        if (!pPinDir) return E_POINTER;
        *pPinDir = direction_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override { return CopyPinId(name_, Id); }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override {
        return E_NOTIMPL;
    }

  protected:
    RuntimePin(IBaseFilter* filter, const char16_t* name, PIN_DIRECTION direction)
        : tscom::ComMember<tscom::Implements<IPin, IID_IPin>, Rows...>(filter),
          filter_(filter),
          name_(name),
          direction_(direction) {}
    ~RuntimePin() = default;

  private:
    IBaseFilter* const filter_;
    const char16_t* const name_;
    const PIN_DIRECTION direction_;
};

// The input pin of these filters: takes the connection the upstream pin offers, keeps the
// upstream allocator, and passes each sample that its filter's state admits to Deliver.
class RuntimeInputPin : public RuntimePin<tscom::Implements<IMemInputPin, IID_IMemInputPin>> {
  public:
    // IPin. An input pin is connected to, never connects.
    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override {
        return VFW_E_INVALID_DIRECTION;
    }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector,
                                                const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    // No preferred types: the upstream pin offers its own.
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;

    // IMemInputPin: the upstream pin brings its own allocator.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override {
        return E_NOTIMPL;
    }
    // Holds the filter's receiveLock_ throughout; refuses samples while stopped (and flushing,
    // with S_FALSE).
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                              LONG* nSamplesProcessed) override;

    // With the filter's filterLock_ held.
    bool Connected() const { return bool(connected_); }
    const AM_MEDIA_TYPE& Type() const { return type_.Get(); }
    ComPtr<IMemAllocator> Allocator() const { return allocator_; }
    BOOL ReadOnly() const { return readOnly_; }

  protected:
    RuntimeInputPin(RuntimeFilter* filter, const char16_t* name)
        : RuntimePin(filter, name, PINDIR_INPUT), owner_(filter) {}
    ~RuntimeInputPin() = default;

    // Whether the pin takes the type. Called on connecting threads without the filter's locks.
    virtual bool Accepts(const AM_MEDIA_TYPE&) { return true; }
    // A further reason to refuse a sample, with filterLock_ held; S_OK admits it.
    virtual HRESULT AdmitLocked() { return S_OK; }
    // One admitted sample, on the upstream streaming thread with receiveLock_ held.
    virtual HRESULT Deliver(IMediaSample* sample) = 0;

  private:
    RuntimeFilter* const owner_;
    // Guarded by the filter's filterLock_:
    ComPtr<IPin> connected_;
    MediaType type_;
    ComPtr<IMemAllocator> allocator_;
    BOOL readOnly_ = FALSE;
};

}  // namespace tsds
