// Building test graphs in the DirectShow runtime: a graph with its control interfaces, a sample
// grabber with a callback, and the pins of a filter.
#pragma once

#include <tsdshow/dshow.h>

namespace tstest {

// A new graph of the runtime with its IMediaControl and, when events is given, IMediaEventEx.
// Whatever could not be made stays null; the result is the first failure.
HRESULT NewGraph(ComPtr<IGraphBuilder>* graph, ComPtr<IMediaControl>* control,
                 ComPtr<IMediaEventEx>* events = nullptr);

// A new sample grabber of the runtime calling callback (SampleCB) for each sample; callback is
// borrowed and must outlive the grabber or be cleared with SetCallback(nullptr, 0).
HRESULT NewGrabber(ISampleGrabberCB* callback, ComPtr<IBaseFilter>* filter,
                   ComPtr<ISampleGrabber>* grabber);

// The first pin of the filter with direction dir, or null (borrowed: the filter keeps it alive).
IPin* OnlyPin(IBaseFilter* filter, PIN_DIRECTION dir);

}  // namespace tstest
