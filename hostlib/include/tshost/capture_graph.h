// CaptureGraph: a filter graph that runs a chain of filters into a sample grabber, the shape of
// every capture host (camera -> transforms -> grabber).
#pragma once

#include <tsdshow/dshow.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace TsHost {

// The first output pin (PINDIR_OUTPUT) or input pin of filter, with a new reference; null when
// it has none.
TS_EXPORT ComPtr<IPin> FindPin(IBaseFilter* filter, PIN_DIRECTION direction);

// Not thread-safe: one host thread at a time. The destructor stops the graph, detaches the
// grabber's callback and removes every filter, so the filters' modules may be freed after it.
class TS_EXPORT CaptureGraph {
  public:
    struct Stage {
        IBaseFilter* filter;  // borrowed; the graph adds its own reference
        const char* name;     // the filter's name in the graph and in error texts
    };

    CaptureGraph() = default;
    ~CaptureGraph();
    CaptureGraph(const CaptureGraph&) = delete;
    CaptureGraph& operator=(const CaptureGraph&) = delete;

    // Creates the graph manager and a sample grabber that accepts RGB24 video and calls
    // sink->SampleCB for every sample; adds chain in order, then the grabber, and connects each
    // filter's output pin to the next one's input pin. sink must stay alive until this object
    // is destroyed. On failure LastError() says which step failed. Call once.
    HRESULT Build(std::initializer_list<Stage> chain, ISampleGrabberCB* sink);

    // Connects the chain anew, each output pin to the next input pin as Build did, with the
    // graph stopped: after IAMStreamConfig::SetFormat on a pin of the chain, every connection
    // below it takes the new frame. On failure LastError() says which connection failed.
    HRESULT Reconnect();
    // The frame the grabber receives, from its connected type: width, height (positive) and
    // bits per pixel, and the bytes of one frame (DWORD-aligned rows). E_UNEXPECTED before a
    // successful Build; any pointer may be null.
    HRESULT GrabbedFrame(LONG* width, LONG* height, WORD* bitCount, LONG* frameBytes) const;

    HRESULT Run();
    HRESULT Stop();

    IGraphBuilder* Graph() const { return graph_.Get(); }
    IMediaControl* Control() const { return control_.Get(); }
    // The graph's event queue (state changes of the camera, errors of the filters).
    IMediaEventEx* Events() const { return events_.Get(); }
    ISampleGrabber* Grabber() const { return grabber_.Get(); }
    const std::string& LastError() const { return error_; }

  private:
    HRESULT Fail(std::string what, HRESULT hr);
    HRESULT ConnectChain();

    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    ComPtr<IBaseFilter> grabberFilter_;
    ComPtr<ISampleGrabber> grabber_;
    std::vector<ComPtr<IBaseFilter>> added_;  // in the graph, removed by the destructor
    std::vector<std::string> names_;          // of added_, for error texts
    std::string error_;
};

}  // namespace TsHost
