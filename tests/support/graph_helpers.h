// Building test graphs in the DirectShow runtime: a graph with its control interfaces, a sample
// grabber with a callback, taking the graph apart, and the pins of a filter.
#pragma once

#include <tsdshow/dshow.h>

#include <initializer_list>

namespace tstest {

// A new graph of the runtime with its IMediaControl and, when events is given, IMediaEventEx.
// Whatever could not be made stays null; the result is the first failure.
HRESULT NewGraph(ComPtr<IGraphBuilder>* graph, ComPtr<IMediaControl>* control,
                 ComPtr<IMediaEventEx>* events = nullptr);

// A new sample grabber of the runtime calling callback (SampleCB) for each sample; callback is
// borrowed and must outlive the grabber or be cleared with SetCallback(nullptr, 0).
HRESULT NewGrabber(ISampleGrabberCB* callback, ComPtr<IBaseFilter>* filter,
                   ComPtr<ISampleGrabber>* grabber);

// Takes a test graph apart before its references go: stops it, clears the grabber's callback
// and removes the filters, in that order; graph, control and grabber may be null.
void StopAndEmpty(IGraphBuilder* graph, IMediaControl* control, ISampleGrabber* grabber,
                  std::initializer_list<IBaseFilter*> filters);

// The first pin of the filter with direction dir, or null (borrowed: the filter keeps it alive).
IPin* OnlyPin(IBaseFilter* filter, PIN_DIRECTION dir);

}  // namespace tstest
