// Building test graphs in the DirectShow runtime.
#include "graph_helpers.h"

namespace tstest {

// Creates the graph and sample grabber that a test runs, takes them apart again and finds pins by
// direction. Interfaces are handed back through the caller's smart pointers, while the grabber
// callback and the pins are only borrowed. StopAndEmpty is the counterpart to call before those
// references go.
HRESULT NewGraph(ComPtr<IGraphBuilder>* graph, ComPtr<IMediaControl>* control,
                 ComPtr<IMediaEventEx>* events) {
    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, graph->AsVoidOut());
    if (FAILED(hr) || !*graph) return FAILED(hr) ? hr : E_FAIL;
    hr = (*graph).As(IID_IMediaControl, control);
    if (events) {
        const HRESULT eventsHr = (*graph).As(IID_IMediaEventEx, events);
        if (SUCCEEDED(hr)) hr = eventsHr;
    }
    return hr;
}

HRESULT NewGrabber(ISampleGrabberCB* callback, ComPtr<IBaseFilter>* filter,
                   ComPtr<ISampleGrabber>* grabber) {
    HRESULT hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, filter->AsVoidOut());
    // Success with a null pointer is turned into E_FAIL, so the dereference below always has an
    // object.
    if (FAILED(hr) || !*filter) return FAILED(hr) ? hr : E_FAIL;
    hr = (*filter).As(IID_ISampleGrabber, grabber);
    if (FAILED(hr)) return hr;
    // The 0 selects SampleCB; 1 would select BufferCB.
    return (*grabber)->SetCallback(callback, 0);
}

void StopAndEmpty(IGraphBuilder* graph, IMediaControl* control, ISampleGrabber* grabber,
                  std::initializer_list<IBaseFilter*> filters) {
    // Stopping comes first so that streaming has ended before the callback is cleared and the
    // filters leave the graph.
    if (control) control->Stop();
    if (grabber) grabber->SetCallback(nullptr, 0);
    if (!graph) return;
    for (IBaseFilter* filter : filters) graph->RemoveFilter(filter);
}

IPin* OnlyPin(IBaseFilter* filter, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.ReleaseAndGetAddressOf()))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        // The filter keeps its pins alive; the tests borrow them.
        pin->Release();
        if (d == dir) return pin;
    }
    return nullptr;
}

}  // namespace tstest
