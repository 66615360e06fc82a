// Small filters that exercise the base classes on their own: a source that stamps a counter
// into each sample, a sink that records what it receives, and a stand-in graph that collects
// the filters' events.
#pragma once

#include <tsbase/streams.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace tstest {

// 4 x 2 RGB32 video: 32 bytes a frame.
constexpr LONG kWidth = 4;
constexpr LONG kHeight = 2;
constexpr LONG kFrameBytes = kWidth * kHeight * 4;
// A fully specified RGB32 video type of the given size.
CMediaType VideoType(const GUID& subtype = MEDIASUBTYPE_RGB32, WORD bits = 32, LONG width = kWidth,
                     LONG height = kHeight);

// Each sample carries its number (from 0) in its first four bytes, the low byte of the number
// in the rest, and the times number*100 .. number*100+100. Buffers hold the offered type's
// sample size (kFrameBytes when it has none).
class CounterSource;
class CounterStream : public CSourceStream {
  public:
    CounterStream(HRESULT* phr, CounterSource* filter);
    ~CounterStream() override;

    HRESULT GetMediaType(CMediaType* pmt) override;
    HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) override;
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* sender, Quality q) override;

    // Settings, before connecting.
    CMediaType offered = VideoType();  // the one type offered and accepted
    LONG buffers = 2;
    bool readOnlySamples = false;  // tells downstream its samples are read-only
    LONG failAt = -1;              // FillBuffer fails at this number
    LONG endAt = -1;               // FillBuffer ends the stream at this number
    HRESULT createResult = S_OK;   // what OnThreadCreate answers

    std::atomic<LONG> next{0};  // number of the next sample
    std::atomic<int> threadCreates{0};
    std::atomic<int> threadDestroys{0};
    std::atomic<int> startPlays{0};
    std::atomic<int> notifies{0};
    Quality lastQuality{};
    // Sample objects filled, in order (borrowed, for identity checks only).
    std::mutex filledMutex;
    std::vector<IMediaSample*> filled;

  protected:
    HRESULT FillBuffer(IMediaSample* sample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT OnThreadStartPlay() override;
    HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc) override;
};

class CounterSource : public CSource {
  public:
    explicit CounterSource(HRESULT* phr, LPUNKNOWN outer = nullptr, REFCLSID clsid = CLSID_NULL);
    CounterStream* stream = nullptr;  // owned by CSource
};

// What the sink saw of one sample.
struct Received {
    LONG number;
    IMediaSample* sample;  // borrowed, identity only
    BYTE* buffer;
    REFERENCE_TIME start;
    REFERENCE_TIME end;
    HRESULT timeResult;
    bool syncPoint;
    bool bytesIntact;  // every byte after the number is the number's low byte
};

class Sink;
class SinkPin : public CBaseInputPin {
  public:
    SinkPin(HRESULT* phr, Sink* filter, CCritSec* lock);
    ~SinkPin() override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* sample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT Active() override;
    HRESULT Inactive() override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;

    // Modes, set before streaming.
    bool holdSamples = false;        // keep every sample: the upstream runs out of buffers
    bool blockUntilStopped = false;  // Receive waits until this filter stops
    LONG askBuffers = 0;             // the buffer count asked of the upstream

    std::vector<Received> Snapshot();
    // Waits up to 10 s for at least n samples; false on time-out.
    bool WaitFor(size_t n);
    void ReleaseHeld();
    std::atomic<int> endOfStreams{0};
    std::atomic<int> blockedNow{0};

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Received> received_;   // with mutex_
    std::vector<IMediaSample*> held_;  // with mutex_
    bool inactive_ = false;            // from Inactive to the next Active; with mutex_
};

class Sink : public CBaseFilter {
  public:
    explicit Sink(HRESULT* phr);
    ~Sink() override;
    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override { return n == 0 ? pin : nullptr; }
    SinkPin* pin = nullptr;

  private:
    CCritSec lock_;
};

// A filter graph of the runtime, with its control and the events it queued.
class TestGraph {
  public:
    TestGraph();
    ~TestGraph();
    HRESULT AddFilter(IBaseFilter* f, LPCWSTR name) { return graph_->AddFilter(f, name); }
    // Also disconnects the filter's pins.
    HRESULT RemoveFilter(IBaseFilter* f) { return graph_->RemoveFilter(f); }
    // State changes through IMediaControl, applied downstream first by the graph.
    HRESULT Pause() { return control_->Pause(); }
    HRESULT Run() { return control_->Run(); }
    HRESULT Stop() { return control_->Stop(); }

    struct Event {
        LONG code;
        LONG_PTR p1;
        LONG_PTR p2;
    };
    // Every event queued so far (taken off the graph's queue and kept).
    std::vector<Event> Events();
    int Count(LONG code);

  private:
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IMediaEventEx> events_;
    std::vector<Event> seen_;
};

// The first pin of the given direction.
IPin* PinOf(CBaseFilter* filter, PIN_DIRECTION dir);

}  // namespace tstest
