// Fixtures of the dropper suites: the module loaded by path, a sample grabber callback that
// records what arrives, and a graph source -> dropper -> grabber.
#pragma once

#include <tessaro/frame_dropper.h>
#include <tsbase/streams.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "category_entries.h"
#include "child_process.h"
#include "filter_module.h"
#include "grabber_callback.h"
#include "graph_helpers.h"
#include "registry_helpers.h"
#include "temp_registry.h"
#include "test_filters.h"

namespace tstest {

// The dropper module, loaded for the test's lifetime.
class DropperModule : public FilterModule {
  public:
    DropperModule();
    // A new dropper through the module's class factory.
    HRESULT CreateDropper(ComPtr<IBaseFilter>* filter) const;
};

// What the grabber's callback saw of one sample.
struct Grabbed {
    LONG number;
    IMediaSample* sample;  // identity only
    REFERENCE_TIME start;
    REFERENCE_TIME end;
    HRESULT timeResult;
    bool syncPoint;
    bool bytesIntact;
    LONG length;
};

class GrabberRecorder final : public GrabberCallback {
  public:
    HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override;

    std::vector<Grabbed> Snapshot();
    std::vector<LONG> Numbers();
    size_t Count();
    // Waits up to 10 s for at least n samples.
    bool WaitFor(size_t n);

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Grabbed> grabbed_;
};

// A graph of the runtime holding a counter source (in this process), a dropper (from the
// module) and a sample grabber, connected in that order with the source's offered type.
class DropperChain {
  public:
    explicit DropperChain(const DropperModule& module);
    ~DropperChain();
    // Adds the three filters; connects them when connect is true.
    HRESULT Build(bool connect = true);
    HRESULT ConnectSource(const AM_MEDIA_TYPE* pmt);
    HRESULT ConnectGrabber();
    // Runs until the source ends its stream at sample number endAt, then stops.
    HRESULT RunUntil(LONG endAt);
    // Codes of the events queued so far (taken off the queue, kept here).
    std::vector<LONG> Events();
    int EventCount(LONG code);

    IPin* SourcePin() const;
    IPin* DropperPin(PIN_DIRECTION dir) const;
    IPin* GrabberPin() const;

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    CounterSource* source = nullptr;  // one reference held here
    ComPtr<IBaseFilter> dropper;
    ComPtr<IFrameDropper> interval;
    ComPtr<IBaseFilter> grabberFilter;
    ComPtr<ISampleGrabber> grabber;
    GrabberRecorder recorder;
    struct Event {
        LONG code;
        LONG_PTR p1;
        LONG_PTR p2;
    };
    std::vector<Event> seen;

  private:
    void Drain();
};

}  // namespace tstest
