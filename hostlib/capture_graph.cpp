// CaptureGraph: a filter graph that runs a chain of filters into a sample grabber.
#include "tshost/capture_graph.h"

#include <tscom/strings.h>

namespace TsHost {
namespace {

// Frees what the media type owns, the format block and the object behind pUnk, but not the
// structure itself, which stays the caller's. The cleared fields make a second call harmless.
void FreeType(AM_MEDIA_TYPE& mt) {
    CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) mt.pUnk->Release();
    mt.pUnk = nullptr;
}

}  // namespace

// Takes the first pin of that direction in the filter's own order, connected or not. A null
// filter, a failed enumeration or no match gives an empty pointer.
ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.ReleaseAndGetAddressOf())) || !pins) return {};
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        // Attach takes over the reference Next handed out, so a pin that does not match is
        // released at the end of its turn.
        ComPtr<IPin> held = ComPtr<IPin>::Attach(pin);
        PIN_DIRECTION d;
        if (SUCCEEDED(held->QueryDirection(&d)) && d == direction) return held;
    }
    return {};
}

// Stops the graph first, so samples no longer flow when the callback and the filters are taken
// away. Each pointer is tested because Build may have failed halfway.
CaptureGraph::~CaptureGraph() {
    if (control_) control_->Stop();
    if (grabber_) grabber_->SetCallback(nullptr, 0);
    if (graph_)
        for (const ComPtr<IBaseFilter>& filter : added_) graph_->RemoveFilter(filter.Get());
}

// Keeps the message and makes sure the caller gets a failure: a success code passed in becomes
// E_FAIL.
HRESULT CaptureGraph::Fail(std::string what, HRESULT hr) {
    error_ = std::move(what);
    return FAILED(hr) ? hr : E_FAIL;
}

// Once the filter graph exists, even if a later step failed, another call returns E_UNEXPECTED.
HRESULT CaptureGraph::Build(std::initializer_list<Stage> chain, ISampleGrabberCB* sink) {
    error_.clear();
    if (graph_) return Fail("the graph is already built", E_UNEXPECTED);
    if (!sink) return Fail("no sample callback", E_POINTER);
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, graph_.AsVoidOut());
    if (SUCCEEDED(hr)) hr = graph_.As(IID_IMediaControl, &control_);
    if (SUCCEEDED(hr)) hr = graph_.As(IID_IMediaEventEx, &events_);
    if (FAILED(hr)) return Fail("cannot create the filter graph", hr);
    hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                          grabberFilter_.AsVoidOut());
    if (SUCCEEDED(hr)) hr = grabberFilter_.As(IID_ISampleGrabber, &grabber_);
    if (FAILED(hr)) return Fail("cannot create the sample grabber", hr);

    // Set before connecting, this limits the grabber's input to RGB24 video with a
    // VIDEOINFOHEADER; the picture size stays open.
    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    hr = grabber_->SetMediaType(&type);
    // The 0 selects SampleCB rather than BufferCB.
    if (SUCCEEDED(hr)) hr = grabber_->SetCallback(sink, 0);
    if (FAILED(hr)) return Fail("cannot set up the sample grabber", hr);

    std::vector<Stage> stages(chain);
    stages.push_back({grabberFilter_.Get(), "grabber"});
    for (const Stage& stage : stages) {
        if (!stage.filter) return Fail(std::string("no filter for ") + stage.name, E_POINTER);
        hr = graph_->AddFilter(stage.filter, TsUtf8ToUtf16(stage.name).c_str());
        if (FAILED(hr)) return Fail(std::string("cannot add the ") + stage.name, hr);
        // Recorded only after AddFilter succeeded, so the destructor removes just these. Both
        // lists grow together, so one index gives a filter and its name.
        added_.emplace_back(stage.filter);
        names_.emplace_back(stage.name);
    }
    return ConnectChain();
}

// Links each filter to the next, so camera and grabber need one connection. The first failure ends
// the loop and leaves earlier links in place.
HRESULT CaptureGraph::ConnectChain() {
    for (size_t i = 0; i + 1 < added_.size(); ++i) {
        const ComPtr<IPin> out = FindPin(added_[i].Get(), PINDIR_OUTPUT);
        const ComPtr<IPin> in = FindPin(added_[i + 1].Get(), PINDIR_INPUT);
        const HRESULT hr = out && in ? graph_->Connect(out.Get(), in.Get()) : VFW_E_NOT_FOUND;
        if (FAILED(hr))
            return Fail("cannot connect the " + names_[i] + " to the " + names_[i + 1], hr);
    }
    return S_OK;
}

// Breaks all links before making any, so a format changed at the front is negotiated again down
// the chain. The graph must be stopped.
HRESULT CaptureGraph::Reconnect() {
    error_.clear();
    if (!graph_ || added_.size() < 2) return Fail("the graph is not built", E_UNEXPECTED);
    for (size_t i = 0; i + 1 < added_.size(); ++i) {
        const ComPtr<IPin> out = FindPin(added_[i].Get(), PINDIR_OUTPUT);
        const ComPtr<IPin> in = FindPin(added_[i + 1].Get(), PINDIR_INPUT);
        // Disconnect frees only the pin it is given, so both ends need a call. Failures are
        // ignored, as a link may already be missing.
        if (out) graph_->Disconnect(out.Get());
        if (in) graph_->Disconnect(in.Get());
    }
    return ConnectChain();
}

// Any out pointer may be null, and a failure writes none of them.
HRESULT CaptureGraph::GrabbedFrame(LONG* width, LONG* height, WORD* bitCount,
                                   LONG* frameBytes) const {
    if (!grabber_) return E_UNEXPECTED;
    AM_MEDIA_TYPE mt{};
    HRESULT hr = grabber_->GetConnectedMediaType(&mt);
    if (FAILED(hr)) return hr;
    if (mt.formattype != FORMAT_VideoInfo || !mt.pbFormat ||
        mt.cbFormat < sizeof(VIDEOINFOHEADER)) {
        FreeType(mt);
        return VFW_E_INVALIDMEDIATYPE;
    }
    // This reference points into the format block, so FreeType has to wait until the last read.
    const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
    // A negative height marks top-down rows: -240 is reported as 240.
    const LONG h = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
    if (width) *width = bmi.biWidth;
    if (height) *height = h;
    if (bitCount) *bitCount = bmi.biBitCount;
    // Rows are padded to four bytes: 322 pixels of 24 bits take 968 bytes, not 966, so 240 rows
    // make 232320.
    if (frameBytes) *frameBytes = LONG(((DWORD(bmi.biWidth) * bmi.biBitCount + 31) & ~31u) / 8 * h);
    FreeType(mt);
    return S_OK;
}

HRESULT CaptureGraph::Run() {
    if (!control_) return E_UNEXPECTED;
    return control_->Run();
}

HRESULT CaptureGraph::Stop() {
    if (!control_) return E_UNEXPECTED;
    return control_->Stop();
}

}  // namespace TsHost
