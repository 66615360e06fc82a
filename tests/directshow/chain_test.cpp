// Whole chains in the runtime's graph, with filters written on the base classes: a source that
// numbers its samples into a sink or the sample grabber; many state cycles; stopping while the
// downstream holds on; reconnecting a base-class pin.
#include <gtest/gtest.h>
#include <tsbase/streams.h>
#include <tsdshow/dshow.h>

#include <filesystem>
#include <future>
#include <set>
#include <string>

#include "test_filters.h"

namespace {

// Threads of this process, from /proc.
// The ids of the process's threads.
std::set<int> ThreadIds() {
    std::set<int> ids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        ids.insert(std::stoi(entry.path().filename().string()));
    return ids;
}

// Threads in now that were not in before.
size_t NewThreads(const std::set<int>& before, const std::set<int>& now) {
    size_t n = 0;
    for (int id : now) n += before.count(id) == 0;
    return n;
}

// Runs f on another thread; false when it has not returned within 10 s (a hang).
template <typename F>
bool ReturnsInTime(F f, std::thread* runner) {
    auto task = std::make_shared<std::packaged_task<void()>>(f);
    std::future<void> done = task->get_future();
    *runner = std::thread([task] { (*task)(); });
    return done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

class ChainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TsRegisterDirectShowClasses();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.AsVoidOut()),
                  S_OK);
        graph.As(IID_IMediaControl, &control);
        graph.As(IID_IMediaEventEx, &events);
        HRESULT hr = S_OK;
        source = new tstest::CounterSource(&hr);
        ASSERT_EQ(hr, S_OK);
        source->NonDelegatingAddRef();
        ASSERT_EQ(graph->AddFilter(source, u"Counter"), S_OK);
    }
    void TearDown() override {
        if (control) control->Stop();
        control.Reset();
        events.Reset();
        graph.Reset();
        if (sink) {
            EXPECT_EQ(sink->NonDelegatingRelease(), 0u);
        }
        EXPECT_EQ(source->NonDelegatingRelease(), 0u);
    }

    void AddSink() {
        HRESULT hr = S_OK;
        sink = new tstest::Sink(&hr);
        ASSERT_EQ(hr, S_OK);
        sink->NonDelegatingAddRef();
        ASSERT_EQ(graph->AddFilter(sink, u"Sink"), S_OK);
        ASSERT_EQ(graph->Connect(source->stream, sink->pin), S_OK);
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    tstest::CounterSource* source = nullptr;
    tstest::Sink* sink = nullptr;
};

TEST_F(ChainTest, SamplesArriveInOrderWithTheirTimes) {
    AddSink();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(50));
    ASSERT_EQ(control->Stop(), S_OK);
    auto got = sink->pin->Snapshot();
    ASSERT_GE(got.size(), 50u);
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].number, LONG(i));
        EXPECT_EQ(got[i].start, REFERENCE_TIME(i) * 100);
        EXPECT_EQ(got[i].end, REFERENCE_TIME(i) * 100 + 100);
        EXPECT_TRUE(got[i].bytesIntact);
    }
    // The graph handed its clock to both filters.
    ComPtr<IReferenceClock> a, b;
    source->GetSyncSource(a.ReleaseAndGetAddressOf());
    sink->GetSyncSource(b.ReleaseAndGetAddressOf());
    EXPECT_TRUE(a);
    EXPECT_EQ(a.Get(), b.Get());
}

// Counts samples and checks each one's number and size.
class CountingCallback final : public ISampleGrabberCB {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BufferCB(double time, BYTE* buffer, LONG length) override {
        LONG number;
        std::memcpy(&number, buffer, sizeof number);
        if (number != count || length != tstest::kFrameBytes || time != double(number) * 100 / 1e7)
            ++wrong;
        ++count;
        return S_OK;
    }
    std::atomic<LONG> count{0};
    std::atomic<int> wrong{0};
};

TEST_F(ChainTest, TheGrabberSeesEverySampleUntilTheStreamEnds) {
    ComPtr<IBaseFilter> grabberFilter;
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               grabberFilter.AsVoidOut()),
              S_OK);
    ComPtr<ISampleGrabber> grabber;
    grabberFilter.As(IID_ISampleGrabber, &grabber);
    AM_MEDIA_TYPE wanted{};
    wanted.majortype = MEDIATYPE_Video;
    wanted.subtype = MEDIASUBTYPE_RGB32;
    grabber->SetMediaType(&wanted);
    CountingCallback cb;
    grabber->SetCallback(&cb, 1);
    ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), u"Grabber"), S_OK);
    ComPtr<IPin> in;
    grabberFilter->FindPin(u"Input", in.ReleaseAndGetAddressOf());
    source->stream->endAt = 25;
    ASSERT_EQ(graph->Connect(source->stream, in.Get()), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(10000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(cb.count.load(), 25);
    EXPECT_EQ(cb.wrong.load(), 0);
    ASSERT_EQ(control->Stop(), S_OK);
    grabber->SetCallback(nullptr, 0);
}

TEST_F(ChainTest, TwoHundredStateCyclesLeaveNothingBehind) {
    AddSink();
    // Threads are compared by id, after a first cycle, so threads that start once on first use
    // (a sanitizer's background thread, say) do not count, and a thread of that first cycle
    // still leaving the kernel's list while the baseline is read cannot make a later count
    // look short. One leaked per cycle would be 199 new ids.
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
    const std::set<int> threadsBefore = ThreadIds();
    for (int i = 1; i < 200; ++i) {
        ASSERT_EQ(control->Pause(), S_OK);
        ASSERT_EQ(control->Run(), S_OK);
        if (i % 20 == 0) {
            ASSERT_TRUE(sink->pin->WaitFor(sink->pin->Snapshot().size() + 1));
        }
        ASSERT_EQ(control->Stop(), S_OK) << "cycle " << i;
    }
    EXPECT_EQ(source->stream->threadCreates.load(), 200);
    EXPECT_EQ(source->stream->threadDestroys.load(), 200);
    EXPECT_FALSE(source->stream->ThreadExists());
    // A thread that was joined may still be leaving the kernel's list for a moment; a leaked
    // one stays.
    size_t leaked = NewThreads(threadsBefore, ThreadIds());
    for (int wait = 0; wait < 500 && leaked > 0; ++wait) {
        Sleep(10);
        leaked = NewThreads(threadsBefore, ThreadIds());
    }
    EXPECT_EQ(leaked, 0u);
    // Numbers run on across the cycles, never repeating. A stop may lose the one sample that
    // was filled when the sink (stopped first) refused it: at most one gap per cycle.
    auto got = sink->pin->Snapshot();
    int gaps = 0;
    for (size_t i = 1; i < got.size(); ++i) {
        ASSERT_GT(got[i].number, got[i - 1].number);
        gaps += got[i].number != got[i - 1].number + 1;
    }
    EXPECT_LE(gaps, 200);
}

struct BlockingCase {
    const char* name;
    bool hold;   // the sink keeps every sample: the source waits for a free buffer
    bool block;  // the sink's Receive waits until the sink stops
};

class StopWhileBlocked : public ChainTest, public ::testing::WithParamInterface<BlockingCase> {};

TEST_P(StopWhileBlocked, StopReturns) {
    AddSink();
    sink->pin->holdSamples = GetParam().hold;
    sink->pin->blockUntilStopped = GetParam().block;
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(GetParam().hold ? 2 : 1));
    if (GetParam().block) {
        while (sink->pin->blockedNow.load() == 0) Sleep(1);
    } else {
        Sleep(20);  // the source is now waiting for a buffer
    }
    std::thread runner;
    const bool returned = ReturnsInTime([this] { control->Stop(); }, &runner);
    EXPECT_TRUE(returned) << "Stop hung";
    if (!returned) {
        sink->pin->ReleaseHeld();  // let the process end
        runner.detach();
        return;
    }
    runner.join();
    EXPECT_FALSE(source->stream->ThreadExists());
    sink->pin->ReleaseHeld();
}

INSTANTIATE_TEST_SUITE_P(Downstream, StopWhileBlocked,
                         ::testing::Values(BlockingCase{"HoldsEveryBuffer", true, false},
                                           BlockingCase{"BlocksInReceive", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ChainTest, ReconnectRenegotiatesABaseClassPin) {
    AddSink();
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(sink->pin->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    FreeMediaType(mt);
    // The source now offers another format, as after IAMStreamConfig::SetFormat.
    source->stream->offered = tstest::VideoType(MEDIASUBTYPE_RGB24, 24);
    ASSERT_EQ(graph->Reconnect(source->stream), S_OK);
    ASSERT_EQ(sink->pin->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB24);
    FreeMediaType(mt);
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(3));
    ASSERT_EQ(control->Stop(), S_OK);
}

}  // namespace
