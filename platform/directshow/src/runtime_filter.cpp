// The base-filter plumbing and input pin shared by the runtime's own filters.
#include "runtime_filter.h"

#include <tscom/entry_point.h>
#include <tscom/runtime.h>
#include <tscom/strings.h>
#include <tsdshow/errors.h>

#include <cstring>
#include <new>

#include "enumerators.h"

namespace tsds {

// Keeps the state that a filter and its input pin share, and decides which samples get through. A
// connection is built in steps: ReceiveConnection records the peer and its media type,
// NotifyAllocator adds the allocator, and Disconnect drops all three. Receive checks the state
// under filterLock_, frees that lock and hands the sample to the derived pin's Deliver with
// receiveLock_ still held. The pin has no mutex of its own but uses the owning filter's, so
// connection and state changes are seen in one order.
HRESULT CopyPinId(const char16_t* name, LPWSTR* Id) {
    if (!Id) return E_POINTER;
    // The size counts the terminator: "Input" has 5 characters, so (5 + 1) * 2 = 12 bytes are
    // allocated and copied. The caller frees them with CoTaskMemFree.
    const size_t bytes = (size_t(lstrlenW(name)) + 1) * sizeof(WCHAR);
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!*Id) return E_OUTOFMEMORY;
    std::memcpy(*Id, name, bytes);
    return S_OK;
}

// ---- Filter --------------------------------------------------------------------------------

HRESULT RuntimeFilter::GetClassID(CLSID* pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = clsid_;
    return S_OK;
}

HRESULT RuntimeFilter::GetState(DWORD, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    std::lock_guard<std::mutex> lock(filterLock_);
    *State = state_;
    return S_OK;
}

HRESULT RuntimeFilter::SetSyncSource(IReferenceClock* pClock) {
    // Locals are destroyed in reverse order, so old, declared ahead of the guard, drops its
    // reference with filterLock_ free. A final Release can run code that calls back into the
    // filter, and std::mutex is not recursive.
    ComPtr<IReferenceClock> old;  // released after the lock
    std::lock_guard<std::mutex> lock(filterLock_);
    old = std::move(clock_);
    clock_ = ComPtr<IReferenceClock>(pClock);
    return S_OK;
}

HRESULT RuntimeFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    std::lock_guard<std::mutex> lock(filterLock_);
    *pClock = clock_.Get();
    if (*pClock) (*pClock)->AddRef();
    return S_OK;
}

HRESULT RuntimeFilter::EnumPins(IEnumPins** ppEnum) try {
    if (!ppEnum) return E_POINTER;
    std::vector<ComPtr<IPin>> pins;
    // pins_ is constant after construction and needs no lock. Growing the vector can throw, hence
    // the function-level try.
    for (const NamedPin& p : pins_) pins.emplace_back(p.pin);
    *ppEnum = new (std::nothrow) PinEnumerator(std::move(pins));
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT RuntimeFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    for (const NamedPin& p : pins_) {
        if (lstrcmpW(Id, p.name) == 0) {
            *ppPin = p.pin;
            p.pin->AddRef();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT RuntimeFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    std::lock_guard<std::mutex> lock(filterLock_);
    StringCchCopyW(pInfo->achName, MAX_FILTER_NAME, name_.c_str());
    pInfo->pGraph = graph_;
    // graph_ itself is uncounted, but the caller gets a counted pointer and must release it.
    if (graph_) graph_->AddRef();
    return S_OK;
}

HRESULT RuntimeFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) try {
    IMediaEventSink* sink = nullptr;
    if (pGraph &&
        SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
        sink)
        sink->Release();  // kept uncounted, as the graph outlives our membership
    std::u16string name = pName ? pName : u"";  // before anything changes: it may not fit
    std::lock_guard<std::mutex> lock(filterLock_);
    // A null pGraph means leaving: graph_ and sink_ both become null, and NotifyEvent then drops
    // its events.
    graph_ = pGraph;
    sink_ = pGraph ? sink : nullptr;
    name_ = std::move(name);
    return S_OK;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT RuntimeFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
    if (pVendorInfo) *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

void RuntimeFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink;
    {
        // Only the pointer is read under the lock, so the graph may call back into methods that
        // take filterLock_ while it handles the event.
        std::lock_guard<std::mutex> lock(filterLock_);
        sink = sink_;
    }
    if (sink) sink->Notify(code, param1, param2);
}

// ---- Input pin -----------------------------------------------------------------------------

HRESULT RuntimeInputPin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    PIN_DIRECTION dir;
    if (FAILED(pConnector->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
        return VFW_E_INVALID_DIRECTION;
    {
        std::lock_guard<std::mutex> lock(owner_->filterLock_);
        if (connected_) return VFW_E_ALREADY_CONNECTED;
        if (owner_->state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    }
    if (!Accepts(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
    std::lock_guard<std::mutex> lock(owner_->filterLock_);
    // Accepts ran unlocked, so another thread may have connected the pin since the first check.
    if (connected_) return VFW_E_ALREADY_CONNECTED;
    // Copied before connected_ is set: if the copy fails, the pin still counts as unconnected.
    HRESULT hr = type_.Set(*pmt);
    if (FAILED(hr)) return hr;
    connected_ = ComPtr<IPin>(pConnector);
    return S_OK;
}

HRESULT RuntimeInputPin::Disconnect() {
    ComPtr<IPin> peer;
    ComPtr<IMemAllocator> allocator;
    {
        std::lock_guard<std::mutex> lock(owner_->filterLock_);
        if (owner_->state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        if (!connected_) return S_FALSE;
        peer = std::move(connected_);
        allocator = std::move(allocator_);
        type_.Clear();
    }
    return S_OK;  // peer and allocator are released here, outside the lock
}

HRESULT RuntimeInputPin::ConnectedTo(IPin** pPin) {
    if (!pPin) return E_POINTER;
    std::lock_guard<std::mutex> lock(owner_->filterLock_);
    *pPin = connected_.Get();
    if (!*pPin) return VFW_E_NOT_CONNECTED;
    (*pPin)->AddRef();
    return S_OK;
}

HRESULT RuntimeInputPin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    std::lock_guard<std::mutex> lock(owner_->filterLock_);
    if (!connected_) {
        // A zeroed type has no format block, so a caller that frees it after the error does no
        // harm.
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, type_.Get());
}

HRESULT RuntimeInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) MediaTypeEnumerator(nullptr, 0);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT RuntimeInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    *ppAllocator = nullptr;
    return VFW_E_NO_ALLOCATOR;
}

HRESULT RuntimeInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    ComPtr<IMemAllocator> old;  // released after the lock
    std::lock_guard<std::mutex> lock(owner_->filterLock_);
    old = std::move(allocator_);
    allocator_ = ComPtr<IMemAllocator>(pAllocator);
    readOnly_ = bReadOnly;
    return S_OK;
}

HRESULT RuntimeInputPin::Receive(IMediaSample* pSample) try {
    if (!pSample) return E_POINTER;
    std::lock_guard<std::mutex> receive(owner_->receiveLock_);
    {
        // Locks go receiveLock_ first, then filterLock_, which is dropped before Deliver so that
        // Deliver can post events or call peers. Stopped is tested ahead of flushing, so a stopped
        // filter answers with an error even during a flush.
        std::lock_guard<std::mutex> lock(owner_->filterLock_);
        if (owner_->state_ == State_Stopped) return VFW_E_WRONG_STATE;
        if (owner_->flushing_) return S_FALSE;
        HRESULT hr = AdmitLocked();
        if (hr != S_OK) return hr;
    }
    return Deliver(pSample);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT RuntimeInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                         LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    *nSamplesProcessed = 0;
    HRESULT hr = S_OK;
    // Receive takes the locks anew for each sample, so a Stop can fall between two. Only samples
    // answered with S_OK are counted: if the third of four returns S_FALSE, the count is 2 and
    // S_FALSE is returned. With nSamples zero or less the result is S_OK.
    while (*nSamplesProcessed < nSamples) {
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

}  // namespace tsds
