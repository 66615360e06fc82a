// The capture graph builder: pins by category, RenderStream through a smart tee, FindInterface.
#include "capture_graph_builder.h"

#include <tscom/entry_point.h>
#include <tscom/runtime.h>
#include <tsdshow/classes.h>
#include <tsdshow/errors.h>

#include <deque>
#include <new>
#include <vector>

#include "media_type_util.h"
#include "pin_walk.h"

namespace tsds {

namespace {

// A failed ConnectedTo counts as "no peer", so callers can test the result as a plain yes or no
// for whether the pin is connected.
ComPtr<IPin> PeerOf(IPin* pin) {
    ComPtr<IPin> peer;
    if (FAILED(pin->ConnectedTo(peer.ReleaseAndGetAddressOf()))) peer.Reset();
    return peer;
}

// QueryPinInfo hands out pFilter with a reference already added. Attach takes that reference over,
// so adding another here would leak the filter. The result is null when the query fails, and
// callers have to check for that.
ComPtr<IBaseFilter> OwnerOf(IPin* pin) {
    PIN_INFO info{};
    if (FAILED(pin->QueryPinInfo(&info))) return nullptr;
    return ComPtr<IBaseFilter>::Attach(info.pFilter);
}

// The pin's category from its property set; false when it has none.
bool CategoryOf(IPin* pin, GUID* category) {
    ComPtr<IKsPropertySet> props;
    if (FAILED(pin->QueryInterface(IID_IKsPropertySet, props.AsVoidOut())) || !props) return false;
    DWORD returned = 0;
    // Success alone is not enough: the property must also have filled a whole GUID, or the caller
    // would compare a partly written category.
    return SUCCEEDED(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, category,
                                sizeof(GUID), &returned)) &&
           returned == sizeof(GUID);
}

// Whether the pin carries the major type: its connection's, or one it offers.
bool CarriesType(IPin* pin, const GUID& major) {
    // A connected pin is judged by its connection's type alone, even if it could offer others.
    // Only an unconnected pin has its offered types enumerated.
    AM_MEDIA_TYPE mt{};
    if (SUCCEEDED(pin->ConnectionMediaType(&mt))) {
        const bool same = mt.majortype == major;
        // ConnectionMediaType fills a caller's struct, so only its contents are freed. The
        // enumerator below allocates the struct as well, which is why that loop uses
        // DeleteMediaType, and does so before either way out.
        FreeMediaType(mt);
        return same;
    }
    ComPtr<IEnumMediaTypes> e;
    if (FAILED(pin->EnumMediaTypes(e.ReleaseAndGetAddressOf())) || !e) return false;
    AM_MEDIA_TYPE* offered = nullptr;
    while (e->Next(1, &offered, nullptr) == S_OK) {
        const bool same = offered->majortype == major;
        DeleteMediaType(offered);
        if (same) return true;
    }
    return false;
}

// The common pin test behind FindPin, FindInterface and RenderStream. A null category or type
// matches everything, and unconnected false means "do not care", not "must be connected". A pin
// without a category fails whenever one is asked for.
bool Matches(IPin* pin, PIN_DIRECTION dir, const GUID* category, const GUID* type,
             bool unconnected) {
    if (DirectionOf(pin) != dir) return false;
    if (unconnected && PeerOf(pin)) return false;
    if (category) {
        GUID have = GUID_NULL;
        if (!CategoryOf(pin, &have) || have != *category) return false;
    }
    return !type || CarriesType(pin, *type);
}

ComPtr<IPin> FirstFree(IBaseFilter* filter, PIN_DIRECTION dir) {
    for (auto& pin : PinsOf(filter)) {
        if (Matches(pin.Get(), dir, nullptr, nullptr, true)) return pin;
    }
    return nullptr;
}

// COM guarantees a stable pointer only for IUnknown, so two interface pointers of one object may
// differ. Both sides are therefore asked for IUnknown before comparing; null on either side is
// never a match.
bool SameObject(IUnknown* a, IUnknown* b) {
    if (!a || !b) return false;
    ComPtr<IUnknown> ua, ub;
    a->QueryInterface(IID_IUnknown, ua.AsVoidOut());
    b->QueryInterface(IID_IUnknown, ub.AsVoidOut());
    return ua && ua.Get() == ub.Get();
}

bool InGraph(IBaseFilter* filter, IGraphBuilder* graph) {
    FILTER_INFO info{};
    if (FAILED(filter->QueryFilterInfo(&info))) return false;
    // A filter outside any graph reports a null pGraph, which SameObject turns into false. A
    // non-null pGraph arrives with a reference that must be released here.
    const bool in = SameObject(info.pGraph, graph);
    if (info.pGraph) info.pGraph->Release();
    return in;
}

bool IsSmartTee(IBaseFilter* filter) {
    CLSID clsid = GUID_NULL;
    return SUCCEEDED(filter->GetClassID(&clsid)) && clsid == CLSID_SmartTee;
}

}  // namespace

// The function-level try keeps C++ exceptions from crossing the COM boundary; the other methods
// that build containers or connect pins do the same.
HRESULT CaptureGraphBuilder::Create(IUnknown* outer, REFIID riid, void** ppv) try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return tscom::QueryNew(new (std::nothrow) CaptureGraphBuilder(), riid, ppv);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT CaptureGraphBuilder::SetFiltergraph(IGraphBuilder* pfg) {
    if (!pfg) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    // The graph can be set only once. This also refuses a call made after GetFiltergraph has
    // created a graph of its own, so pins already connected never end up belonging to a different
    // graph than the builder's.
    if (graph_) return E_UNEXPECTED;
    graph_ = ComPtr<IGraphBuilder>(pfg);
    return S_OK;
}

HRESULT CaptureGraphBuilder::GetFiltergraph(IGraphBuilder** ppfg) {
    if (!ppfg) return E_POINTER;
    *ppfg = nullptr;
    // The lock spans the check and the creation, so two threads asking at once receive the same
    // graph. The caller gets its own reference and must release it.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!graph_) {
        HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IGraphBuilder, graph_.AsVoidOut());
        if (FAILED(hr)) return hr;
    }
    *ppfg = graph_.Get();
    (*ppfg)->AddRef();
    return S_OK;
}

HRESULT CaptureGraphBuilder::SetOutputFileName(const GUID*, LPCOLESTR, IBaseFilter** ppf,
                                               IFileSinkFilter** ppSink) {
    // Both out pointers are cleared although the call is refused, so a caller that looks at them
    // finds null instead of garbage.
    if (ppf) *ppf = nullptr;
    if (ppSink) *ppSink = nullptr;
    return E_NOTIMPL;
}

HRESULT CaptureGraphBuilder::FindInterface(const GUID* pCategory, const GUID* pType,
                                           IBaseFilter* pf, REFIID riid, void** ppint) try {
    if (!pf || !ppint) return E_POINTER;
    *ppint = nullptr;
    const auto pins = PinsOf(pf);
    auto askPins = [&](bool matchingOnly) {
        for (auto& pin : pins) {
            if (matchingOnly && !Matches(pin.Get(), PINDIR_OUTPUT, pCategory, pType, false))
                continue;
            if (SUCCEEDED(pin->QueryInterface(riid, ppint)) && *ppint) return true;
        }
        return false;
    };
    // With a category, the matching output pins are asked before the filter itself. Without one
    // the filter comes first, then its pins of either direction, and pType plays no part.
    if (pCategory) {
        if (askPins(true)) return S_OK;
        if (SUCCEEDED(pf->QueryInterface(riid, ppint)) && *ppint) return S_OK;
    } else {
        if (SUCCEEDED(pf->QueryInterface(riid, ppint)) && *ppint) return S_OK;
        if (askPins(false)) return S_OK;
    }
    // Downstream, nearest first; a graph has no cycles, but the walk is bounded anyway.
    std::deque<ComPtr<IBaseFilter>> next;
    // Seeds the walk with the filters directly connected to the output pins. A category limits
    // only this first hop; beyond it every output is followed.
    for (auto& pin : pins) {
        if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
        if (pCategory && !Matches(pin.Get(), PINDIR_OUTPUT, pCategory, pType, false)) continue;
        if (auto peer = PeerOf(pin.Get())) next.push_back(OwnerOf(peer.Get()));
    }
    // Taking from the front and adding at the back visits nearer filters first. Visited filters
    // are not remembered, so one reachable by two paths is asked twice, and the cap of 64 is what
    // ends the walk if a loop existed.
    for (int visited = 0; !next.empty() && visited < 64; ++visited) {
        ComPtr<IBaseFilter> filter = std::move(next.front());
        next.pop_front();
        // OwnerOf yields null when a pin's info cannot be read; such entries use up a visit but
        // are otherwise skipped.
        if (!filter) continue;
        if (SUCCEEDED(filter->QueryInterface(riid, ppint)) && *ppint) return S_OK;
        for (auto& pin : PinsOf(filter.Get())) {
            if (SUCCEEDED(pin->QueryInterface(riid, ppint)) && *ppint) return S_OK;
            if (DirectionOf(pin.Get()) != PINDIR_OUTPUT) continue;
            if (auto peer = PeerOf(pin.Get())) next.push_back(OwnerOf(peer.Get()));
        }
    }
    *ppint = nullptr;
    return E_NOINTERFACE;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT CaptureGraphBuilder::FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory,
                                     const GUID* pType, BOOL fUnconnected, int num,
                                     IPin** ppPin) try {
    if (!pSource || !ppPin) return E_POINTER;
    *ppPin = nullptr;
    ComPtr<IPin> asPin;
    if (SUCCEEDED(pSource->QueryInterface(IID_IPin, asPin.AsVoidOut())) && asPin) {
        // A pin passed as the source is the only candidate, so only index 0 can succeed, and it
        // still has to meet every criterion.
        if (num != 0 || !Matches(asPin.Get(), pindir, pCategory, pType, fUnconnected))
            return E_FAIL;
        *ppPin = asPin.Detach();
        return S_OK;
    }
    ComPtr<IBaseFilter> filter;
    if (FAILED(pSource->QueryInterface(IID_IBaseFilter, filter.AsVoidOut())) || !filter)
        return E_NOINTERFACE;
    for (auto& pin : PinsOf(filter.Get())) {
        if (!Matches(pin.Get(), pindir, pCategory, pType, fUnconnected)) continue;
        // num counts matching pins only. With num 1 the first match compares 1 and lowers it to 0,
        // and the second match compares 0 and is returned.
        if (num-- == 0) {
            *ppPin = pin.Detach();
            return S_OK;
        }
    }
    return E_FAIL;
} catch (...) {
    return TsEntryPointFailure();
}

// Returns the smart tee connected to the capture pin, creating and connecting one when the pin is
// free. Rendering capture first and preview second therefore shares one tee.
HRESULT CaptureGraphBuilder::TeeBehind(IGraphBuilder* graph, IPin* capturePin,
                                       ComPtr<IBaseFilter>* tee) {
    if (auto peer = PeerOf(capturePin)) {
        ComPtr<IBaseFilter> owner = OwnerOf(peer.Get());
        if (!owner || !IsSmartTee(owner.Get())) return E_FAIL;  // the pin feeds something else
        *tee = std::move(owner);
        return S_OK;
    }
    ComPtr<IBaseFilter> made;
    HRESULT hr = CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                  made.AsVoidOut());
    if (FAILED(hr)) return hr;
    hr = graph->AddFilter(made.Get(), u"Smart Tee");
    if (FAILED(hr)) return hr;
    ComPtr<IPin> input;
    hr = made->FindPin(u"Input", input.ReleaseAndGetAddressOf());
    if (SUCCEEDED(hr)) hr = graph->Connect(capturePin, input.Get());
    if (FAILED(hr)) {
        // The tee is in the graph by now, so a failed connection has to take it out again or a
        // stray filter would remain.
        graph->RemoveFilter(made.Get());
        return hr;
    }
    *tee = std::move(made);
    return S_OK;
}

HRESULT CaptureGraphBuilder::SourcePin(IGraphBuilder* graph, const GUID* pCategory,
                                       const GUID* pType, IUnknown* pSource, ComPtr<IPin>* out,
                                       bool* viaTee) {
    *viaTee = false;
    ComPtr<IPin> asPin;
    if (SUCCEEDED(pSource->QueryInterface(IID_IPin, asPin.AsVoidOut())) && asPin) {
        // The caller picked this pin explicitly, so the category is not checked; it only has to be
        // a free output of the right type.
        if (!Matches(asPin.Get(), PINDIR_OUTPUT, nullptr, pType, true)) return E_FAIL;
        *out = std::move(asPin);
        return S_OK;
    }
    ComPtr<IBaseFilter> filter;
    if (FAILED(pSource->QueryInterface(IID_IBaseFilter, filter.AsVoidOut())) || !filter)
        return E_NOINTERFACE;
    if (!InGraph(filter.Get(), graph)) return VFW_E_NOT_IN_GRAPH;

    const bool capture = pCategory && *pCategory == PIN_CATEGORY_CAPTURE;
    const bool preview = pCategory && *pCategory == PIN_CATEGORY_PREVIEW;
    if (capture || preview) {
        bool hasPreviewPin = false;
        ComPtr<IPin> capturePin;
        for (auto& pin : PinsOf(filter.Get())) {
            // Connected pins count in this loop too: after the first stream is rendered, the
            // capture pin is already tied to the tee and must still be found.
            if (Matches(pin.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_PREVIEW, pType, false))
                hasPreviewPin = true;
            if (!capturePin &&
                Matches(pin.Get(), PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, pType, false))
                capturePin = pin;
        }
        if (!hasPreviewPin && capturePin) {
            // Both streams of a source with one capture pin come from one tee behind it.
            ComPtr<IBaseFilter> tee;
            HRESULT hr = TeeBehind(graph, capturePin.Get(), &tee);
            if (FAILED(hr)) return hr;
            ComPtr<IPin> teePin;
            hr = tee->FindPin(capture ? u"Capture" : u"Preview", teePin.ReleaseAndGetAddressOf());
            if (FAILED(hr)) return hr;
            if (PeerOf(teePin.Get())) return E_FAIL;  // that stream is rendered already
            *out = std::move(teePin);
            *viaTee = true;
            return S_OK;
        }
    }
    // Reached when no capture or preview category was asked for, when the filter has its own
    // preview pin, or when it has no matching capture pin. Only unconnected pins qualify.
    return FindPin(filter.Get(), PINDIR_OUTPUT, pCategory, pType, TRUE, 0,
                   out->ReleaseAndGetAddressOf());
}

HRESULT CaptureGraphBuilder::RenderStream(const GUID* pCategory, const GUID* pType,
                                          IUnknown* pSource, IBaseFilter* pfCompressor,
                                          IBaseFilter* pfRenderer) try {
    if (!pSource) return E_POINTER;
    ComPtr<IGraphBuilder> graph;
    {
        // The lock covers just the copy of the pointer. The local reference keeps the graph alive
        // while connecting runs without the mutex.
        std::lock_guard<std::mutex> lock(mutex_);
        graph = graph_;
    }
    // Unlike GetFiltergraph, this does not create a graph; one must have been set or fetched
    // before.
    if (!graph) return E_UNEXPECTED;
    for (IBaseFilter* f : {pfCompressor, pfRenderer}) {
        if (f && !InGraph(f, graph.Get())) return VFW_E_NOT_IN_GRAPH;
    }

    ComPtr<IPin> out;
    bool viaTee = false;
    HRESULT hr = SourcePin(graph.Get(), pCategory, pType, pSource, &out, &viaTee);
    if (FAILED(hr)) return hr;

    if (pfCompressor) {
        ComPtr<IPin> in = FirstFree(pfCompressor, PINDIR_INPUT);
        if (!in) return E_FAIL;
        hr = graph->Connect(out.Get(), in.Get());
        if (FAILED(hr)) return hr;
        // From here on the stream continues from the compressor's output. Having no free output is
        // acceptable only when no renderer is to follow.
        out = FirstFree(pfCompressor, PINDIR_OUTPUT);
        if (!out && pfRenderer) return E_FAIL;
    }
    if (pfRenderer) {
        ComPtr<IPin> in = FirstFree(pfRenderer, PINDIR_INPUT);
        if (!in) return E_FAIL;
        hr = graph->Connect(out.Get(), in.Get());
    } else if (out) {
        // Without a given renderer the graph itself chooses the filters that complete the stream.
        hr = graph->Render(out.Get());
    }
    if (FAILED(hr)) return hr;
    const bool preview = pCategory && *pCategory == PIN_CATEGORY_PREVIEW;
    // VFW_S_NOPREVIEWPIN is a success code: the preview works, but comes from the tee because the
    // source has no preview pin. Capture through the same tee returns plain S_OK.
    return viaTee && preview ? VFW_S_NOPREVIEWPIN : S_OK;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT CaptureGraphBuilder::ControlStream(const GUID*, const GUID*, IBaseFilter*, REFERENCE_TIME*,
                                           REFERENCE_TIME*, WORD, WORD) {
    return E_NOTIMPL;
}

HRESULT CaptureGraphBuilder::AllocCapFile(LPCOLESTR, DWORDLONG) {
    return E_NOTIMPL;
}

HRESULT CaptureGraphBuilder::CopyCaptureFile(LPOLESTR, LPOLESTR, int, IAMCopyCaptureFileProgress*) {
    return E_NOTIMPL;
}

}  // namespace tsds
