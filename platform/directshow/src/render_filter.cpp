// The input-only filter shared by the sample grabber and the null renderer.
#include "render_filter.h"

#include <tscom/entry_point.h>
#include <tscom/runtime.h>
#include <tscom/strings.h>
#include <tsdshow/errors.h>

#include <cstring>
#include <new>

#include "enumerators.h"

namespace tsds {

// The filter's one input pin; reference counting and lifetime are the filter's.
class RenderFilter::InputPin final
    : public tscom::ComMember<tscom::Implements<IPin, IID_IPin>,
                              tscom::Implements<IMemInputPin, IID_IMemInputPin>> {
  public:
    InputPin(RenderFilter* filter, const char16_t* name)
        : ComMember(filter->ComIdentity()), filter_(filter), name_(name) {}

    // IPin
    HRESULT STDMETHODCALLTYPE Connect(IPin*, const AM_MEDIA_TYPE*) override {
        // An input pin is connected to, never connects.
        return VFW_E_INVALID_DIRECTION;
    }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector,
                                                const AM_MEDIA_TYPE* pmt) override {
        if (!pConnector || !pmt) return E_POINTER;
        PIN_DIRECTION dir;
        if (FAILED(pConnector->QueryDirection(&dir)) || dir != PINDIR_OUTPUT)
            return VFW_E_INVALID_DIRECTION;
        {
            std::lock_guard<std::mutex> lock(filter_->filterLock_);
            if (filter_->connected_) return VFW_E_ALREADY_CONNECTED;
            if (filter_->state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        }
        if (!filter_->AcceptsType(*pmt)) return VFW_E_TYPE_NOT_ACCEPTED;
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        if (filter_->connected_) return VFW_E_ALREADY_CONNECTED;
        HRESULT hr = filter_->type_.Set(*pmt);
        if (FAILED(hr)) return hr;
        filter_->connected_ = ComPtr<IPin>(pConnector);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Disconnect() override {
        ComPtr<IPin> peer;
        ComPtr<IMemAllocator> allocator;
        {
            std::lock_guard<std::mutex> lock(filter_->filterLock_);
            if (filter_->state_ != State_Stopped) return VFW_E_NOT_STOPPED;
            if (!filter_->connected_) return S_FALSE;
            peer = std::move(filter_->connected_);
            allocator = std::move(filter_->allocator_);
            filter_->type_.Clear();
        }
        return S_OK;  // peer and allocator are released here, outside the lock
    }
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override {
        if (!pPin) return E_POINTER;
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        *pPin = filter_->connected_.Get();
        if (!*pPin) return VFW_E_NOT_CONNECTED;
        (*pPin)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override {
        if (!pmt) return E_POINTER;
        return filter_->ConnectionType(pmt);
    }
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override {
        if (!pInfo) return E_POINTER;
        pInfo->pFilter = static_cast<IBaseFilter*>(filter_);
        pInfo->pFilter->AddRef();
        pInfo->dir = PINDIR_INPUT;
        StringCchCopyW(pInfo->achName, MAX_PIN_NAME, name_);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override {
        if (!pPinDir) return E_POINTER;
        *pPinDir = PINDIR_INPUT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override {
        if (!Id) return E_POINTER;
        const size_t bytes = (size_t(lstrlenW(name_)) + 1) * sizeof(WCHAR);
        *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
        if (!*Id) return E_OUTOFMEMORY;
        std::memcpy(*Id, name_, bytes);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override {
        if (!pmt) return E_POINTER;
        return filter_->AcceptsType(*pmt) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override {
        // No preferred types: the upstream pin offers its own.
        if (!ppEnum) return E_POINTER;
        *ppEnum = new (std::nothrow) MediaTypeEnumerator(nullptr, 0);
        return *ppEnum ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin**, ULONG*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE EndOfStream() override {
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(filter_->filterLock_);
            if (filter_->state_ == State_Stopped) return VFW_E_WRONG_STATE;
            if (filter_->flushing_) return S_FALSE;
            filter_->endOfStream_ = true;
            if (filter_->state_ == State_Running && !filter_->completeSent_) {
                filter_->completeSent_ = true;
                post = true;
            }
        }
        if (post) filter_->NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(filter_));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE BeginFlush() override {
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        filter_->flushing_ = true;
        filter_->endOfStream_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE EndFlush() override {
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        filter_->flushing_ = false;
        filter_->completeSent_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override {
        return S_OK;
    }

    // IMemInputPin: the upstream pin brings its own allocator.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override {
        if (!ppAllocator) return E_POINTER;
        *ppAllocator = nullptr;
        return VFW_E_NO_ALLOCATOR;
    }
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL) override {
        if (!pAllocator) return E_POINTER;
        ComPtr<IMemAllocator> old;
        std::lock_guard<std::mutex> lock(filter_->filterLock_);
        old = std::move(filter_->allocator_);
        filter_->allocator_ = ComPtr<IMemAllocator>(pAllocator);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override try {
        if (!pSample) return E_POINTER;
        std::lock_guard<std::mutex> receive(filter_->receiveLock_);
        {
            std::lock_guard<std::mutex> lock(filter_->filterLock_);
            if (filter_->state_ == State_Stopped) return VFW_E_WRONG_STATE;
            if (filter_->flushing_) return S_FALSE;
            if (filter_->endOfStream_) return VFW_E_SAMPLE_REJECTED_EOS;
        }
        return filter_->OnSample(pSample);
    } catch (...) {
        return TsEntryPointFailure();
    }
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                              LONG* nSamplesProcessed) override {
        if (!pSamples || !nSamplesProcessed) return E_POINTER;
        *nSamplesProcessed = 0;
        HRESULT hr = S_OK;
        while (*nSamplesProcessed < nSamples) {
            hr = Receive(pSamples[*nSamplesProcessed]);
            if (hr != S_OK) break;
            ++*nSamplesProcessed;
        }
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override { return filter_->ReceiveCanBlock(); }

  private:
    RenderFilter* filter_;
    const char16_t* name_;
};

RenderFilter::RenderFilter(const CLSID& clsid, const char16_t* pinName)
    : clsid_(clsid), pin_(new InputPin(this, pinName)) {}

RenderFilter::~RenderFilter() {
    delete pin_;
}

HRESULT RenderFilter::GetClassID(CLSID* pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = clsid_;
    return S_OK;
}

HRESULT RenderFilter::Stop() {
    ComPtr<IMemAllocator> allocator;
    {
        std::lock_guard<std::mutex> lock(filterLock_);
        if (state_ == State_Stopped) return S_OK;
        state_ = State_Stopped;
        allocator = allocator_;
    }
    // Let an upstream thread blocked in GetBuffer go, then wait for a sample in progress.
    if (allocator) allocator->Decommit();
    std::lock_guard<std::mutex> receive(receiveLock_);
    return S_OK;
}

HRESULT RenderFilter::Pause() {
    std::lock_guard<std::mutex> lock(filterLock_);
    if (state_ == State_Stopped) {
        endOfStream_ = false;
        completeSent_ = false;
        flushing_ = false;
    }
    state_ = State_Paused;
    return S_OK;
}

HRESULT RenderFilter::Run(REFERENCE_TIME) {
    bool post = false;
    {
        std::lock_guard<std::mutex> lock(filterLock_);
        if (state_ == State_Stopped) {
            endOfStream_ = false;
            completeSent_ = false;
            flushing_ = false;
        }
        state_ = State_Running;
        // A stream that ended while paused completes when the run begins.
        if (endOfStream_ && !completeSent_) {
            completeSent_ = true;
            post = true;
        }
    }
    if (post)
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
    return S_OK;
}

HRESULT RenderFilter::GetState(DWORD, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    std::lock_guard<std::mutex> lock(filterLock_);
    *State = state_;
    return S_OK;
}

HRESULT RenderFilter::SetSyncSource(IReferenceClock* pClock) {
    ComPtr<IReferenceClock> old;
    std::lock_guard<std::mutex> lock(filterLock_);
    old = std::move(clock_);
    clock_ = ComPtr<IReferenceClock>(pClock);
    return S_OK;
}

HRESULT RenderFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    std::lock_guard<std::mutex> lock(filterLock_);
    *pClock = clock_.Get();
    if (*pClock) (*pClock)->AddRef();
    return S_OK;
}

HRESULT RenderFilter::EnumPins(IEnumPins** ppEnum) try {
    if (!ppEnum) return E_POINTER;
    std::vector<ComPtr<IPin>> pins{ComPtr<IPin>(static_cast<IPin*>(pin_))};
    *ppEnum = new (std::nothrow) PinEnumerator(std::move(pins));
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT RenderFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    PIN_INFO info;
    pin_->QueryPinInfo(&info);
    info.pFilter->Release();
    if (lstrcmpW(Id, info.achName) != 0) {
        *ppPin = nullptr;
        return VFW_E_NOT_FOUND;
    }
    *ppPin = pin_;
    pin_->AddRef();
    return S_OK;
}

HRESULT RenderFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    std::lock_guard<std::mutex> lock(filterLock_);
    StringCchCopyW(pInfo->achName, MAX_FILTER_NAME, name_.c_str());
    pInfo->pGraph = graph_;
    if (graph_) graph_->AddRef();
    return S_OK;
}

HRESULT RenderFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) try {
    IMediaEventSink* sink = nullptr;
    if (pGraph &&
        SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
        sink)
        sink->Release();  // kept uncounted, as the graph outlives our membership
    std::u16string name = pName ? pName : u"";  // before anything changes: it may not fit
    std::lock_guard<std::mutex> lock(filterLock_);
    graph_ = pGraph;
    sink_ = pGraph ? sink : nullptr;
    name_ = std::move(name);
    return S_OK;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT RenderFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
    if (pVendorInfo) *pVendorInfo = nullptr;
    return E_NOTIMPL;
}

ULONG RenderFilter::GetMiscFlags() {
    return AM_FILTER_MISC_FLAGS_IS_RENDERER;
}

void RenderFilter::NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
    IMediaEventSink* sink;
    {
        std::lock_guard<std::mutex> lock(filterLock_);
        sink = sink_;
    }
    if (sink) sink->Notify(code, param1, param2);
}

HRESULT RenderFilter::ConnectionType(AM_MEDIA_TYPE* mt) {
    std::lock_guard<std::mutex> lock(filterLock_);
    if (!connected_) {
        std::memset(mt, 0, sizeof(*mt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(mt, type_.Get());
}

}  // namespace tsds
