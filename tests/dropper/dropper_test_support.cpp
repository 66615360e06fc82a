// Fixtures of the dropper suites.
#include "dropper_test_support.h"

#include <chrono>
#include <cstring>

namespace tstest {

// ---- module ----

DropperModule::DropperModule() : FilterModule(DROPPER_MODULE) {}

HRESULT DropperModule::CreateDropper(ComPtr<IBaseFilter>* filter) const {
    return Create(CLSID_TsDropper, IID_IBaseFilter, filter->AsVoidOut());
}

// ---- grabber callback ----

HRESULT GrabberRecorder::SampleCB(double, IMediaSample* sample) {
    // Zeroed first, so a sample with no buffer or with fewer than four bytes is recorded as number
    // 0 instead of leftover memory.
    Grabbed g{};
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    g.length = sample->GetActualDataLength();
    // The sample's number is its first four bytes; memcpy reads them whatever the buffer's
    // alignment.
    if (p && g.length >= 4) std::memcpy(&g.number, p, sizeof g.number);
    g.sample = sample;
    g.timeResult = sample->GetTime(&g.start, &g.end);
    g.syncPoint = sample->IsSyncPoint() == S_OK;
    g.bytesIntact = true;
    // The bytes after the number must all repeat its low byte: for number 258 (0x102) each has to
    // be 0x02. A payload of four bytes or fewer has nothing to check and counts as intact.
    for (LONG i = 4; i < g.length; ++i) {
        if (p[i] != BYTE(g.number & 0xFF)) g.bytesIntact = false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    grabbed_.push_back(g);
    cv_.notify_all();
    return S_OK;
}

std::vector<Grabbed> GrabberRecorder::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grabbed_;
}

std::vector<LONG> GrabberRecorder::Numbers() {
    std::vector<LONG> n;
    // Snapshot returns a copy that lives for the whole loop, so the lock is not held here and
    // samples may keep arriving.
    for (const Grabbed& g : Snapshot()) n.push_back(g.number);
    return n;
}

size_t GrabberRecorder::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grabbed_.size();
}

bool GrabberRecorder::WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The count is tested under the lock before sleeping, so samples that came before the call are
    // included. False means the time ran out.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return grabbed_.size() >= n; });
}

// ---- chain ----

DropperChain::DropperChain(const DropperModule& module) {
    NewGraph(&graph, &control, &events);
    HRESULT hr = S_OK;
    source = new CounterSource(&hr);
    // Balanced by NonDelegatingRelease in the destructor; it keeps the raw pointer valid after the
    // graph has let go of the filter.
    source->NonDelegatingAddRef();
    if (SUCCEEDED(module.CreateDropper(&dropper))) dropper.As(IID_IFrameDropper, &interval);
    NewGrabber(&recorder, &grabberFilter, &grabber);
}

DropperChain::~DropperChain() {
    // The graph is stopped and emptied while all its filters are still held. The source's own
    // reference goes last.
    StopAndEmpty(graph.Get(), control.Get(), grabber.Get(),
                 {grabberFilter.Get(), dropper.Get(), source});
    events.Reset();
    control.Reset();
    graph.Reset();
    grabber.Reset();
    grabberFilter.Reset();
    interval.Reset();
    dropper.Reset();
    source->NonDelegatingRelease();
}

HRESULT DropperChain::Build(bool connect) {
    // The constructor cannot return an error, so anything it failed to create shows up here as
    // E_FAIL.
    if (!graph || !control || !events || !dropper || !interval || !grabber) return E_FAIL;
    HRESULT hr = graph->AddFilter(source, u"Counter Source");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(dropper.Get(), u"Dropper");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(grabberFilter.Get(), u"Grabber");
    if (FAILED(hr) || !connect) return hr;
    hr = ConnectSource(&source->stream->offered);
    if (FAILED(hr)) return hr;
    return ConnectGrabber();
}

HRESULT DropperChain::ConnectSource(const AM_MEDIA_TYPE* pmt) {
    return graph->ConnectDirect(SourcePin(), DropperPin(PINDIR_INPUT), pmt);
}

HRESULT DropperChain::ConnectGrabber() {
    // A null media type leaves the choice to the two pins.
    return graph->ConnectDirect(DropperPin(PINDIR_OUTPUT), GrabberPin(), nullptr);
}

HRESULT DropperChain::RunUntil(LONG endAt) {
    source->stream->endAt = endAt;
    HRESULT hr = control->Run();
    if (FAILED(hr)) return hr;
    LONG code = 0;
    hr = events->WaitForCompletion(10000, &code);
    // Stop runs even if the wait failed or timed out, so the graph is not left running. A failed
    // wait is reported first, then a completion code other than EC_COMPLETE, then the result of
    // Stop.
    HRESULT stop = control->Stop();
    if (FAILED(hr)) return hr;
    if (code != EC_COMPLETE) return E_FAIL;
    return stop;
}

void DropperChain::Drain() {
    LONG code;
    LONG_PTR p1, p2;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        seen.push_back({code, p1, p2});
        // This may free what p1 and p2 refer to, so the copies in seen are plain values and must
        // not be dereferenced.
        events->FreeEventParams(code, p1, p2);
    }
}

std::vector<LONG> DropperChain::Events() {
    // Earlier events stay in seen, so the result covers the chain's whole life, not just what is
    // new since the last call.
    Drain();
    std::vector<LONG> codes;
    for (const Event& e : seen) codes.push_back(e.code);
    return codes;
}

int DropperChain::EventCount(LONG code) {
    int n = 0;
    for (LONG c : Events()) n += c == code;
    return n;
}

IPin* DropperChain::SourcePin() const {
    return source->stream;
}

IPin* DropperChain::DropperPin(PIN_DIRECTION dir) const {
    return OnlyPin(dropper.Get(), dir);
}

IPin* DropperChain::GrabberPin() const {
    return OnlyPin(grabberFilter.Get(), PINDIR_INPUT);
}

}  // namespace tstest
