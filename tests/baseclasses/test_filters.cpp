// Small filters that exercise the base classes on their own.
#include "test_filters.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace tstest {

// Builds video types and supplies a source of numbered frames, a sink that records them and a
// wrapper around a filter graph. CounterStream writes a running number, a fill pattern and
// matching times into its samples; SinkPin::Receive reads them back, checks the pattern and stores
// a record that tests fetch with Snapshot or await with WaitFor. The sink's records, held samples
// and inactive flag are shared between the streaming thread and the test under one mutex, with a
// condition variable to wake waiters. TestGraph keeps the events it has read, so later counts
// still include earlier ones.
CMediaType VideoType(const GUID& subtype, WORD bits, LONG width, LONG height) {
    CMediaType mt(&MEDIATYPE_Video);
    mt.SetSubtype(&subtype);
    mt.SetFormatType(&FORMAT_VideoInfo);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    vih->AvgTimePerFrame = 100;
    vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = bits;
    vih->bmiHeader.biCompression = BI_RGB;
    // Worked out from the width, height and bit count, so those have to be set first.
    vih->bmiHeader.biSizeImage = GetBitmapSize(&vih->bmiHeader);
    mt.SetSampleSize(vih->bmiHeader.biSizeImage);
    return mt;
}

// ---- source ----

CounterStream::CounterStream(HRESULT* phr, CounterSource* filter)
    : CSourceStream(NAME("counter stream"), phr, filter, u"Out") {}

CounterStream::~CounterStream() = default;

HRESULT CounterStream::GetMediaType(CMediaType* pmt) {
    return pmt->Set(offered);
}

HRESULT CounterStream::DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) {
    // FillBuffer writes a 4-byte number at the start, so a type with a sample size of 4 or less,
    // such as 0 for variable size, falls back to kFrameBytes.
    LONG size = offered.GetSampleSize() > 4 ? LONG(offered.GetSampleSize()) : kFrameBytes;
    request->cBuffers = buffers;
    request->cbBuffer = size;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = alloc->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
    // SetProperties may succeed and still grant less than was asked, so the granted size is
    // checked too.
    return actual.cbBuffer < size ? E_FAIL : S_OK;
}

HRESULT CounterStream::DecideAllocator(IMemInputPin* pin, IMemAllocator** alloc) {
    HRESULT hr = CSourceStream::DecideAllocator(pin, alloc);
    // Tells the input pin again about the allocator just agreed on, this time with the read-only
    // flag set.
    if (SUCCEEDED(hr) && readOnlySamples) hr = pin->NotifyAllocator(*alloc, TRUE);
    return hr;
}

HRESULT CounterStream::Notify(IBaseFilter*, Quality q) {
    lastQuality = q;
    ++notifies;
    return S_OK;
}

HRESULT CounterStream::FillBuffer(IMediaSample* sample) {
    LONG n = next.load();
    // A failure code makes the base class stop with an error, while S_FALSE below means a normal
    // end of stream. If both limits name the same frame, the failure wins.
    if (n == failAt) return E_FAIL;
    if (n == endAt) return S_FALSE;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // The fill comes first because the number then overwrites its first 4 bytes. Frame 258 carries
    // 258 in front and the byte 2 in the rest.
    std::memset(p, n & 0xFF, size_t(sample->GetSize()));
    std::memcpy(p, &n, sizeof n);
    // Frames follow each other without gaps: frame 3 runs from 300 to 400.
    REFERENCE_TIME start = REFERENCE_TIME(n) * 100, end = start + 100;
    sample->SetTime(&start, &end);
    sample->SetSyncPoint(TRUE);
    {
        std::lock_guard<std::mutex> lock(filledMutex);
        // Stored without a reference, so entries tell samples apart but do not keep them alive.
        filled.push_back(sample);
    }
    next = n + 1;
    return S_OK;
}

HRESULT CounterStream::OnThreadCreate() {
    ++threadCreates;
    return createResult;
}
HRESULT CounterStream::OnThreadDestroy() {
    ++threadDestroys;
    return S_OK;
}
HRESULT CounterStream::OnThreadStartPlay() {
    ++startPlays;
    return S_OK;
}

CounterSource::CounterSource(HRESULT* phr, LPUNKNOWN outer, REFCLSID clsid)
    : CSource(NAME("counter source"), outer, clsid, phr) {
    stream = new CounterStream(phr, this);
    // A stream the filter could not take (no memory for its pin list) is not the filter's to
    // delete.
    if (GetPinCount() == 0) {
        delete stream;
        stream = nullptr;
    }
}

// ---- sink ----

SinkPin::SinkPin(HRESULT* phr, Sink* filter, CCritSec* lock)
    : CBaseInputPin(NAME("sink pin"), filter, lock, phr, u"In") {}

SinkPin::~SinkPin() {
    ReleaseHeld();
}

HRESULT SinkPin::CheckMediaType(const CMediaType* pmt) {
    return *pmt->Type() == MEDIATYPE_Video ? S_OK : E_FAIL;
}

HRESULT SinkPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) {
    // Asks for more than the source needs of alignment, to see requirements reach it.
    props->cBuffers = askBuffers;
    props->cbBuffer = 0;
    props->cbAlign = 16;
    props->cbPrefix = 0;
    return S_OK;
}

HRESULT SinkPin::Receive(IMediaSample* sample) {
    // The base class refuses samples while flushing or stopped. Anything but S_OK is passed back
    // and the sample is not recorded.
    HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    Received r{};
    sample->GetPointer(&r.buffer);
    std::memcpy(&r.number, r.buffer, sizeof r.number);
    r.sample = sample;
    r.timeResult = sample->GetTime(&r.start, &r.end);
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.bytesIntact = true;
    // Starts behind the 4-byte number and expects its low byte everywhere else, as FillBuffer
    // wrote it.
    for (LONG i = 4; i < sample->GetActualDataLength(); ++i) {
        if (r.buffer[i] != BYTE(r.number & 0xFF)) r.bytesIntact = false;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    received_.push_back(r);
    if (holdSamples) {
        // The extra reference keeps the sample out of its allocator until ReleaseHeld, so a source
        // with few buffers can run dry.
        sample->AddRef();
        held_.push_back(sample);
    }
    cv_.notify_all();
    if (blockUntilStopped) {
        ++blockedNow;
        // The wait lets go of the mutex, so Snapshot and WaitFor keep working. The sample is
        // already recorded by now, and only Inactive ends the wait.
        cv_.wait(lock, [&] { return inactive_; });
        --blockedNow;
    }
    return S_OK;
}

HRESULT SinkPin::EndOfStream() {
    ++endOfStreams;
    cv_.notify_all();
    return S_OK;
}

HRESULT SinkPin::Active() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared for each run; otherwise a restarted sink would no longer block in Receive.
    inactive_ = false;
    return S_OK;
}

HRESULT SinkPin::Inactive() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a Receive about to wait cannot miss it. The wake-up comes
        // before the base class call, letting the blocked streaming thread leave.
        inactive_ = true;
    }
    cv_.notify_all();
    return CBaseInputPin::Inactive();
}

std::vector<Received> SinkPin::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
}

bool SinkPin::WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns false after 10 seconds, so a stalled stream fails a test instead of hanging it.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return received_.size() >= n; });
}

void SinkPin::ReleaseHeld() {
    std::vector<IMediaSample*> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Takes the list under the mutex but releases the samples outside it, since a release goes
        // back into the allocator and may wake other threads.
        held.swap(held_);
    }
    for (IMediaSample* s : held) s->Release();
}

Sink::Sink(HRESULT* phr) : CBaseFilter(NAME("sink"), nullptr, &lock_, CLSID_NULL, phr) {
    pin = new SinkPin(phr, this, &lock_);
}

Sink::~Sink() {
    delete pin;
}

// ---- graph ----

TestGraph::TestGraph() {
    TsRegisterDirectShowClasses();
    CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                     graph_.AsVoidOut());
    graph_.As(IID_IMediaControl, &control_);
    graph_.As(IID_IMediaEventEx, &events_);
}

TestGraph::~TestGraph() {
    // Stops streaming before the members release the graph.
    if (control_) control_->Stop();
}

std::vector<TestGraph::Event> TestGraph::Events() {
    LONG code;
    LONG_PTR p1, p2;
    // A timeout of 0 only drains what is queued. The parameters are freed at once, so the stored
    // p1 and p2 are good as plain values, not as pointers to follow.
    while (events_->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        seen_.push_back({code, p1, p2});
        events_->FreeEventParams(code, p1, p2);
    }
    return seen_;
}

int TestGraph::Count(LONG code) {
    int n = 0;
    for (const Event& e : Events()) n += e.code == code;
    return n;
}

// Gives the first pin in that direction, or null if there is none. No reference is added, so the
// pointer is valid only as long as the filter.
IPin* PinOf(CBaseFilter* filter, PIN_DIRECTION dir) {
    for (int i = 0; i < filter->GetPinCount(); ++i) {
        CBasePin* p = filter->GetPin(i);
        PIN_DIRECTION d;
        p->QueryDirection(&d);
        if (d == dir) return p;
    }
    return nullptr;
}

}  // namespace tstest
