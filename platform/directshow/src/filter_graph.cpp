// The filter graph manager.
#include "filter_graph.h"

#include <tscom/entry_point.h>
#include <tscom/strings.h>
#include <tsdshow/capture_interfaces.h>
#include <tsdshow/classes.h>
#include <tsdshow/errors.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <new>

#include "enumerators.h"
#include "pin_walk.h"
#include "system_clock.h"

namespace tsds {

namespace {

// A short lead so that filters get their run command before stream time 0.
constexpr REFERENCE_TIME kRunLead = 100000;  // 10 ms

// COM promises the same IUnknown pointer for an object whichever interface is held, so the results
// can be compared to tell whether two pointers mean the same filter. Null comes back for a null p
// or a failed query.
ComPtr<IUnknown> Identity(IUnknown* p) {
    ComPtr<IUnknown> unk;
    if (p) p->QueryInterface(IID_IUnknown, unk.AsVoidOut());
    return unk;
}

// The filter that owns pin (a new reference), or null.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    // QueryPinInfo hands over pFilter with a reference already added, so Attach takes it without
    // adding another; the caller would leak the filter otherwise.
    return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

}  // namespace

// The graph's IMediaFilter (and IPersist); its IUnknown is the graph's.
class FilterGraph::MediaFilterPart final : public tscom::ComFacet<IMediaFilter> {
  public:
    MediaFilterPart(FilterGraph* graph, IUnknown* identity) : ComFacet(identity), graph_(graph) {}

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override {
        if (!pClassID) return E_POINTER;
        *pClassID = CLSID_FilterGraph;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Stop() override { return graph_->Stop(); }
    HRESULT STDMETHODCALLTYPE Pause() override { return graph_->Pause(); }
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override try {
        TsLockGuard<TsRecursiveMutex> op(graph_->opMutex_);
        // The true argument makes ChangeState use the caller's start time as it is, and makes it
        // run the filters again even when the graph is already running.
        return graph_->ChangeState(State_Running, tStart, true);
    } catch (...) {
        return TsEntryPointFailure();
    }
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override try {
        return graph_->GetStateImpl(dwMilliSecsTimeout, State);
    } catch (...) {
        return TsEntryPointFailure();
    }
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override try {
        TsLockGuard<TsRecursiveMutex> op(graph_->opMutex_);
        return graph_->SetClock(pClock);
    } catch (...) {
        return TsEntryPointFailure();
    }
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override {
        if (!pClock) return E_POINTER;
        TsLockGuard<TsRecursiveMutex> op(graph_->opMutex_);
        *pClock = graph_->clock_.Get();
        // A graph without a clock succeeds with a null pointer.
        if (*pClock) (*pClock)->AddRef();
        return S_OK;
    }

  private:
    // Not counted: the graph owns this part and deletes it in its destructor, so a reference from
    // here would be a cycle that keeps the graph alive.
    FilterGraph* graph_;
};

HRESULT FilterGraph::Create(IUnknown* outer, REFIID riid, void** ppv) try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return tscom::QueryNew(new (std::nothrow) FilterGraph, riid, ppv);
} catch (...) {
    return TsEntryPointFailure();
}

// The part is given the graph's own identity, so that both count as one COM object. If this
// allocation throws, the handler in Create turns it into an error code.
FilterGraph::FilterGraph() : mediaFilter_(new MediaFilterPart(this, ComIdentity())) {}

// Teardown happens here and not in the destructor because filters being stopped and removed may
// still call AddRef and Release on the graph.
void FilterGraph::OnFinalRelease() {
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    StopFilters();
    // A copy of the list is walked because RemoveLocked erases from filters_ as it goes.
    std::vector<ComPtr<IBaseFilter>> all;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        for (Entry& e : filters_) all.push_back(e.filter);
    }
    for (auto& f : all) RemoveLocked(f.Get());
    clock_.Reset();
}

FilterGraph::~FilterGraph() {
    delete mediaFilter_;
}

IUnknown* FilterGraph::QueryPart(REFIID riid) {
    if (riid == IID_IMediaFilter || riid == IID_IPersist) return mediaFilter_;
    return nullptr;
}

// ---- Filters -------------------------------------------------------------------------------

bool FilterGraph::Contains(IUnknown* identity) {
    // Takes listMutex_ itself, so callers must not hold it.
    TsLockGuard<TsMutex> lock(listMutex_);
    for (const Entry& e : filters_) {
        if (e.identity == identity) return true;
    }
    return false;
}

std::u16string FilterGraph::UniqueName(const std::u16string& wanted) {
    // The caller holds listMutex_ through the whole search, so the name found cannot be taken by
    // another thread before it is stored.
    auto taken = [this](const std::u16string& name) TS_REQUIRES(listMutex_) {
        for (const Entry& e : filters_) {
            if (e.name == name) return true;
        }
        return false;
    };
    // Leaves room for a space, four digits and the terminator: with MAX_FILTER_NAME at 128, 122
    // characters and " 0001" make 127.
    std::u16string base = wanted.substr(0, MAX_FILTER_NAME - 6);
    if (!taken(wanted)) return wanted.substr(0, MAX_FILTER_NAME - 1);
    for (int i = 1;; ++i) {
        char suffix[16];
        std::snprintf(suffix, sizeof(suffix), " %04d", i);
        std::u16string name = base + TsUtf8ToUtf16(suffix);
        // With "Filter" and "Filter 0001" taken, a further "Filter" becomes "Filter 0002".
        if (!taken(name)) return name;
    }
}

HRESULT FilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) try {
    if (!pFilter) return E_POINTER;
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    ComPtr<IUnknown> identity = Identity(pFilter);
    if (!identity) return E_NOINTERFACE;
    // Identities are compared, so a filter already in the graph is recognised even when it is
    // passed through another interface pointer.
    if (Contains(identity.Get())) return E_INVALIDARG;
    const std::u16string wanted = (pName && *pName) ? std::u16string(pName) : u"Filter";
    std::u16string name;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        name = UniqueName(wanted);
        // The entry is made before JoinFilterGraph, so a filter that calls back into the graph
        // from there already finds itself listed. The lock ends first because such a call may need
        // it. The stored identity is not counted; the filter reference in the same entry keeps the
        // object alive.
        filters_.push_back(Entry{ComPtr<IBaseFilter>(pFilter), identity.Get(), name});
    }
    HRESULT hr = pFilter->JoinFilterGraph(static_cast<IGraphBuilder*>(this), name.c_str());
    if (FAILED(hr)) {
        TsLockGuard<TsMutex> lock(listMutex_);
        // opMutex_ is still held, so no other thread has changed the list and the last entry is
        // the one pushed above.
        filters_.pop_back();
        return hr;
    }
    // SetClock reaches only the filters listed when it runs, so one that is added later gets the
    // current clock here.
    if (clock_) pFilter->SetSyncSource(clock_.Get());
    return name == wanted ? S_OK : VFW_S_DUPLICATE_NAME;
} catch (...) {
    return TsEntryPointFailure();
}

// The caller must hold opMutex_. The filter leaves the list first, then it is stopped,
// disconnected and told that it has left; held keeps it alive through these steps even when the
// list had the last reference.
HRESULT FilterGraph::RemoveLocked(IBaseFilter* filter) {
    ComPtr<IUnknown> identity = Identity(filter);
    const auto find = [&]() TS_REQUIRES(listMutex_) {
        return std::find_if(filters_.begin(), filters_.end(),
                            [&](const Entry& e) { return e.identity == identity.Get(); });
    };
    ComPtr<IBaseFilter> held;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        const auto it = find();
        if (it == filters_.end()) return VFW_E_NOT_FOUND;
        held = it->filter;
    }
    // Its pins are listed while it is still in the graph, so that running out of memory there
    // leaves the graph as it was. (The list changes only with opMutex_ held, as it is here.)
    const std::vector<ComPtr<IPin>> pins = PinsOf(held.Get());
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        // Looked up afresh because listMutex_ was released while the pins were listed, and an
        // iterator must not be carried across that gap.
        filters_.erase(find());
    }
    FILTER_STATE fs = State_Stopped;
    // Stopping comes before disconnecting because pins generally refuse to disconnect while their
    // filter is active. The zero timeout asks for the state without waiting.
    if (SUCCEEDED(held->GetState(0, &fs)) && fs != State_Stopped) held->Stop();
    for (const auto& pin : pins) {
        ComPtr<IPin> peer;
        if (SUCCEEDED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf())) && peer) {
            // Each pin keeps its own record of the connection, so both ends have to be told. The
            // peer is fetched first because it can no longer be asked for afterwards.
            peer->Disconnect();
            pin->Disconnect();
        }
    }
    // A null graph tells the filter that it has left, so that it drops its uncounted pointer to
    // this graph.
    held->JoinFilterGraph(nullptr, nullptr);
    return S_OK;
}

HRESULT FilterGraph::RemoveFilter(IBaseFilter* pFilter) try {
    if (!pFilter) return E_POINTER;
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    return RemoveLocked(pFilter);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterGraph::EnumFilters(IEnumFilters** ppEnum) try {
    if (!ppEnum) return E_POINTER;
    std::vector<ComPtr<IBaseFilter>> snapshot;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        for (const Entry& e : filters_) snapshot.push_back(e.filter);
    }
    *ppEnum = new (std::nothrow) FilterEnumerator(std::move(snapshot));
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
    if (!pName || !ppFilter) return E_POINTER;
    *ppFilter = nullptr;
    TsLockGuard<TsMutex> lock(listMutex_);
    for (const Entry& e : filters_) {
        if (e.name == pName) {
            *ppFilter = e.filter.Get();
            (*ppFilter)->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

// ---- Connections ---------------------------------------------------------------------------

HRESULT FilterGraph::CheckPinInGraph(IPin* pin, PIN_DIRECTION* dir) {
    ComPtr<IBaseFilter> owner = OwnerOf(pin);
    // A pin whose owner cannot be found out is treated as being outside the graph.
    if (!owner || !Contains(Identity(owner.Get()).Get())) return VFW_E_NOT_IN_GRAPH;
    if (FAILED(pin->QueryDirection(dir))) return E_FAIL;
    return S_OK;
}

HRESULT FilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
    if (!ppinOut || !ppinIn) return E_POINTER;
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    PIN_DIRECTION outDir, inDir;
    HRESULT hr = CheckPinInGraph(ppinOut, &outDir);
    if (SUCCEEDED(hr)) hr = CheckPinInGraph(ppinIn, &inDir);
    if (FAILED(hr)) return hr;
    if (outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        // The answer stays true after this lock ends: state_ changes only with opMutex_ held, and
        // this call holds it until the pins are connected.
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    }
    // The connection starts from the output pin, with listMutex_ released because the pins may
    // call back into the graph.
    return ppinOut->Connect(ppinIn, pmt);
}

HRESULT FilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
    // The null type leaves the choice of media type to the pins. This is a direct attempt only; no
    // filter is put between them.
    return ConnectDirect(ppinOut, ppinIn, nullptr);
}

HRESULT FilterGraph::Disconnect(IPin* ppin) {
    if (!ppin) return E_POINTER;
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    }
    return ppin->Disconnect();
}

HRESULT FilterGraph::Reconnect(IPin* ppin) {
    if (!ppin) return E_POINTER;
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    PIN_DIRECTION dir;
    HRESULT hr = CheckPinInGraph(ppin, &dir);
    if (FAILED(hr)) return hr;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
    }
    ComPtr<IPin> peer;
    if (FAILED(ppin->ConnectedTo(peer.ReleaseAndGetAddressOf())) || !peer)
        return VFW_E_NOT_CONNECTED;
    // ppin may be either end, but Connect has to be called on the output pin, so the two are
    // sorted by direction first.
    IPin* out = dir == PINDIR_OUTPUT ? ppin : peer.Get();
    IPin* in = dir == PINDIR_OUTPUT ? peer.Get() : ppin;
    out->Disconnect();
    in->Disconnect();
    // Both ends are already free at this point, so a failure here leaves them unconnected.
    return out->Connect(in, nullptr);
}

HRESULT FilterGraph::Render(IPin*) {
    return E_NOTIMPL;
}
HRESULT FilterGraph::RenderFile(LPCWSTR, LPCWSTR) {
    return E_NOTIMPL;
}
HRESULT FilterGraph::AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter** ppFilter) {
    if (ppFilter) *ppFilter = nullptr;
    return E_NOTIMPL;
}
HRESULT FilterGraph::SetLogFile(DWORD_PTR) {
    return S_OK;
}
HRESULT FilterGraph::Abort() {
    return S_OK;
}
HRESULT FilterGraph::ShouldOperationContinue() {
    return S_OK;
}

// ---- Clock ---------------------------------------------------------------------------------

HRESULT FilterGraph::SetClock(IReferenceClock* clock) {
    std::vector<ComPtr<IBaseFilter>> all;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        if (state_ != State_Stopped) return VFW_E_NOT_STOPPED;
        for (const Entry& e : filters_) all.push_back(e.filter);
    }
    clock_ = ComPtr<IReferenceClock>(clock);
    // Records that a choice was made, a null clock included, so that EnsureClock does not replace
    // a deliberate "no clock" with the system clock.
    clockChosen_ = true;
    HRESULT result = S_OK;
    for (auto& f : all) {
        HRESULT hr = f->SetSyncSource(clock);
        // One filter's refusal does not keep the clock from the rest; the first failure is what
        // the caller gets.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}

HRESULT FilterGraph::SetDefaultSyncSource() try {
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    ComPtr<IReferenceClock> clock;
    HRESULT hr = SystemClock::Create(nullptr, IID_IReferenceClock, clock.AsVoidOut());
    if (FAILED(hr)) return hr;
    return SetClock(clock.Get());
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterGraph::EnsureClock() {
    // The system clock is supplied only when there is no clock and SetClock has never got as far
    // as storing one.
    if (clock_ || clockChosen_) return S_OK;
    return SetDefaultSyncSource();
}

// ---- State ---------------------------------------------------------------------------------

std::vector<ComPtr<IBaseFilter>> FilterGraph::DownstreamFirst() {
    // Index i stands for the same filter in all, identities, downstream and mark. The copies let
    // the pins be questioned without holding listMutex_.
    std::vector<ComPtr<IBaseFilter>> all;
    std::vector<IUnknown*> identities;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        for (const Entry& e : filters_) {
            all.push_back(e.filter);
            identities.push_back(e.identity);
        }
    }
    // Edges from each filter to the filters its connected output pins feed.
    std::vector<std::vector<size_t>> downstream(all.size());
    auto indexOf = [&](IBaseFilter* f) -> size_t {
        ComPtr<IUnknown> identity = Identity(f);
        for (size_t i = 0; i < all.size(); ++i) {
            if (identities[i] == identity.Get()) return i;
        }
        // One past the last index means the filter is not in this graph.
        return all.size();
    };
    for (size_t i = 0; i < all.size(); ++i) {
        for (auto& pin : PinsOf(all[i].Get())) {
            if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
            ComPtr<IPin> peer;
            if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf())) || !peer) continue;
            ComPtr<IBaseFilter> owner = OwnerOf(peer.Get());
            const size_t j = owner ? indexOf(owner.Get()) : all.size();
            // Connections to a filter outside the graph, or back to the same filter, have no
            // bearing on the order.
            if (j < all.size() && j != i) downstream[i].push_back(j);
        }
    }
    // Post-order of a depth-first walk along those edges puts every filter after the filters
    // it feeds. A cycle (which no valid graph has) is broken where it is found.
    std::vector<int> mark(all.size(), 0);  // 0 new, 1 on the walk, 2 placed
    std::vector<ComPtr<IBaseFilter>> order;
    // For a source 0 feeding a transform 1 feeding a renderer 2, visit(0) descends to 2 before
    // placing anything, so the order is 2, 1, 0. Pausing and running in that order has each
    // receiver ready before its feeder starts to send.
    std::function<void(size_t)> visit = [&](size_t i) {
        mark[i] = 1;
        for (size_t j : downstream[i]) {
            // Marks 1 and 2 are both passed over: a filter fed by two others is placed once, and a
            // cycle cannot recurse without end.
            if (mark[j] == 0) visit(j);
        }
        mark[i] = 2;
        order.push_back(all[i]);
    };
    for (size_t i = 0; i < all.size(); ++i) {
        if (mark[i] == 0) visit(i);
    }
    return order;
}

int FilterGraph::CountRenderers(const std::vector<ComPtr<IBaseFilter>>& filters) {
    int count = 0;
    for (const auto& f : filters) {
        ComPtr<IAMFilterMiscFlags> flags;
        if (SUCCEEDED(f->QueryInterface(IID_IAMFilterMiscFlags, flags.AsVoidOut())) && flags) {
            if (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) ++count;
            // A filter that reports its flags is taken at its word; the pins are examined only for
            // filters without this interface.
            continue;
        }
        bool inputs = false, outputs = false;
        for (auto& pin : PinsOf(f.Get())) {
            (DirectionOf(pin.Get()) == PINDIR_OUTPUT ? outputs : inputs) = true;
        }
        // Data ends at a filter that has inputs and no outputs. A tee with one input and two
        // outputs is not counted, nor is a filter without pins.
        if (inputs && !outputs) ++count;
    }
    return count;
}

HRESULT FilterGraph::PauseFilters() {
    HRESULT result = S_OK;
    for (auto& f : DownstreamFirst()) {
        HRESULT hr = f->Pause();
        // Filters paused so far are left that way; ChangeState answers the failure by stopping the
        // whole graph.
        if (FAILED(hr)) return hr;
        // Keeps the first success code other than S_OK, such as S_FALSE from a filter that is
        // still completing its change.
        if (hr != S_OK && result == S_OK) result = hr;
    }
    return result;
}

// Every filter reached gets the same start time, which keeps their stream times in agreement.
// Results are handled as in PauseFilters.
HRESULT FilterGraph::RunFilters(REFERENCE_TIME start) {
    HRESULT result = S_OK;
    for (auto& f : DownstreamFirst()) {
        HRESULT hr = f->Run(start);
        if (FAILED(hr)) return hr;
        if (hr != S_OK && result == S_OK) result = hr;
    }
    return result;
}

void FilterGraph::StopFilters() {
    // The answers are ignored so that each filter gets its Stop, which lets this serve as cleanup
    // after a Pause or Run that failed halfway.
    for (auto& f : DownstreamFirst()) f->Stop();
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        state_ = State_Stopped;
    }
    // Makes the next run begin anew instead of continuing the old stream time.
    hasRun_ = false;
    events_.Stopped();
}

// The caller must hold opMutex_. Going from stopped to running passes through paused, and the
// filters are called with listMutex_ released. state_ is written after the filters have accepted
// the change, and a filter failure on the way stops the whole graph rather than leaving it in
// mixed states.
HRESULT FilterGraph::ChangeState(FILTER_STATE target, REFERENCE_TIME runStart, bool startGiven) {
    FILTER_STATE current;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        current = state_;
    }
    if (target == State_Stopped) {
        if (current != State_Stopped) StopFilters();
        return S_OK;
    }
    // A repeated Run or Pause does nothing, but a Run with an explicit start goes on so that the
    // filters receive the new time.
    if (target == current && !startGiven) return S_OK;

    HRESULT result = S_OK;
    if (current == State_Stopped) {
        HRESULT hr = EnsureClock();
        if (FAILED(hr)) return hr;
        hr = PauseFilters();
        if (FAILED(hr)) {
            StopFilters();
            return hr;
        }
        result = hr;
        TsLockGuard<TsMutex> lock(listMutex_);
        state_ = State_Paused;
    } else if (current == State_Running && target == State_Paused) {
        HRESULT hr = PauseFilters();
        if (FAILED(hr)) {
            StopFilters();
            return hr;
        }
        // The next run measures the time spent paused from this moment.
        if (clock_) clock_->GetTime(&pausedAt_);
        TsLockGuard<TsMutex> lock(listMutex_);
        state_ = State_Paused;
        return hr;
    }
    if (target == State_Paused) return result;

    // Paused -> running. A run resumed after a pause keeps its stream time: the start moves on
    // by the time spent paused.
    REFERENCE_TIME now = 0;
    if (clock_) clock_->GetTime(&now);
    // Stream time is the clock time minus start_. A first run at clock time 5,000,000 gives start_
    // = 5,100,000. Paused at 25,000,000 and resumed at 40,000,000, start_ becomes 20,100,000, so
    // stream time is 19,900,000 at both moments.
    if (startGiven)
        start_ = runStart;
    else if (hasRun_)
        start_ += now - pausedAt_;
    else
        start_ = clock_ ? now + kRunLead : 0;
    const auto order = DownstreamFirst();
    // The renderer count is passed on before any filter runs, so an event sent from within Run
    // finds it already there.
    events_.RunStarted(CountRenderers(order));
    HRESULT hr = RunFilters(start_);
    if (FAILED(hr)) {
        StopFilters();
        return hr;
    }
    hasRun_ = true;
    TsLockGuard<TsMutex> lock(listMutex_);
    state_ = State_Running;
    // A special success code from the pause on the way takes precedence over the one from Run.
    return result != S_OK ? result : hr;
}

HRESULT FilterGraph::Run() try {
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    return ChangeState(State_Running, 0, false);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterGraph::Pause() try {
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    return ChangeState(State_Paused, 0, false);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterGraph::Stop() try {
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    return ChangeState(State_Stopped, 0, false);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterGraph::StopWhenReady() try {
    TsLockGuard<TsRecursiveMutex> op(opMutex_);
    // Both changes happen under one hold of opMutex_, so no other thread's Run can slip in between
    // them.
    HRESULT hr = ChangeState(State_Paused, 0, false);
    if (FAILED(hr)) return hr;
    return ChangeState(State_Stopped, 0, false);
} catch (...) {
    return TsEntryPointFailure();
}

// Asks the filters with neither mutex held, so a long wait here does not keep another thread from
// stopping the graph. The state reported is the graph's own, read before the filters are asked,
// and the timeout is given to each filter in turn.
HRESULT FilterGraph::GetStateImpl(DWORD timeoutMs, FILTER_STATE* state) {
    if (!state) return E_POINTER;
    std::vector<ComPtr<IBaseFilter>> all;
    {
        TsLockGuard<TsMutex> lock(listMutex_);
        *state = state_;
        for (const Entry& e : filters_) all.push_back(e.filter);
    }
    HRESULT result = S_OK;
    for (auto& f : all) {
        FILTER_STATE fs;
        HRESULT hr = f->GetState(timeoutMs, &fs);
        // A filter still in transition decides the answer at once. VFW_S_CANT_CUE is only
        // remembered, because a later filter may yet be in transition.
        if (hr == VFW_S_STATE_INTERMEDIATE) return hr;
        if (hr == VFW_S_CANT_CUE) result = hr;
    }
    return result;
}

HRESULT FilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) try {
    if (!pfs) return E_POINTER;
    FILTER_STATE fs;
    // A negative timeout means waiting without limit. fs is filled in before any filter is asked,
    // so it is set whatever result hr carries.
    HRESULT hr = GetStateImpl(msTimeout < 0 ? INFINITE : DWORD(msTimeout), &fs);
    *pfs = fs;
    return hr;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterGraph::RenderFile(BSTR) {
    return E_NOTIMPL;
}
HRESULT FilterGraph::AddSourceFilter(BSTR, IDispatch** ppUnk) {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}
HRESULT FilterGraph::get_FilterCollection(IDispatch** ppUnk) {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}
HRESULT FilterGraph::get_RegFilterCollection(IDispatch** ppUnk) {
    if (ppUnk) *ppUnk = nullptr;
    return E_NOTIMPL;
}

// ---- IDispatch -----------------------------------------------------------------------------

HRESULT FilterGraph::GetTypeInfoCount(UINT* pctinfo) {
    // Zero tells automation clients that there is no type information, in keeping with GetTypeInfo
    // below.
    if (!pctinfo) return E_POINTER;
    *pctinfo = 0;
    return S_OK;
}
HRESULT FilterGraph::GetTypeInfo(UINT, LCID, ITypeInfo** ppTInfo) {
    if (ppTInfo) *ppTInfo = nullptr;
    return E_NOTIMPL;
}
HRESULT FilterGraph::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) {
    return E_NOTIMPL;
}
HRESULT FilterGraph::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
    return E_NOTIMPL;
}

// ---- Events --------------------------------------------------------------------------------

HRESULT FilterGraph::GetEventHandle(OAEVENT* hEvent) {
    // The handle is lent for waiting; under the rules of IMediaEvent the caller must not close it.
    if (!hEvent) return E_POINTER;
    *hEvent = reinterpret_cast<OAEVENT>(events_.Handle());
    return S_OK;
}

HRESULT FilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                              LONG msTimeout) {
    return events_.GetEvent(lEventCode, lParam1, lParam2, msTimeout);
}

HRESULT FilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
    return events_.WaitForCompletion(msTimeout, pEvCode);
}

HRESULT FilterGraph::CancelDefaultHandling(LONG lEvCode) {
    return events_.CancelDefaultHandling(lEvCode);
}

HRESULT FilterGraph::RestoreDefaultHandling(LONG lEvCode) {
    return events_.RestoreDefaultHandling(lEvCode);
}

HRESULT FilterGraph::FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) {
    // Called on the class and not on events_, so freeing parameters depends on no state of this
    // graph.
    return GraphEvents::FreeEventParams(lEvCode, lParam1, lParam2);
}

HRESULT FilterGraph::SetNotifyWindow(OAHWND hwnd, LONG, LONG_PTR) {
    TsLockGuard<TsMutex> lock(listMutex_);
    notifyWindow_ = hwnd;
    return S_OK;
}

HRESULT FilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
    return events_.SetNotifyFlags(lNoNotifyFlags);
}

HRESULT FilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
    if (!lplNoNotifyFlags) return E_POINTER;
    *lplNoNotifyFlags = events_.NotifyFlags();
    return S_OK;
}

HRESULT FilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) try {
    // Takes neither opMutex_ nor listMutex_ here, so a filter's streaming thread can report an
    // event while another thread holds opMutex_ during a state change. Taking opMutex_ here could
    // deadlock with a Stop that waits for that streaming thread.
    events_.Notify(EventCode, EventParam1, EventParam2);
    return S_OK;
} catch (...) {
    return TsEntryPointFailure();
}

}  // namespace tsds
