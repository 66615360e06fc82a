// The filter graph manager: membership and names, direct connection and reconnection, state
// changes downstream-first with one clock, and the event queue.
#include <gtest/gtest.h>
#include <tsdshow/dshow.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fake_filters.h"

using namespace testing_dshow;

namespace {

// Holds one graph through four of its interfaces: the builder makes connections, control changes
// state, sink posts events as a filter would, and events reads them as a host would. The fixture's
// own references to the filters keep them alive after the graph lets go, so tests can inspect
// them.
class GraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        ASSERT_TRUE(graph);
        ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaEventEx, &events), S_OK);
        ASSERT_EQ(graph.As(IID_IMediaEventSink, &sink), S_OK);
    }

    // source -> middle -> renderer, added source first so that add order is not the answer.
    void BuildChain() {
        // The two numbers are the input and output pin counts. Pins are indexed with inputs first,
        // so Pin(0) of middle is its input and Pin(1) its output.
        source = TestFilter::Make(&log, "source", 0, 1);
        middle = TestFilter::Make(&log, "middle", 1, 1);
        renderer = TestFilter::Make(&log, "renderer", 1, 0);
        ASSERT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(middle.Get(), u"middle"), S_OK);
        ASSERT_EQ(graph->AddFilter(renderer.Get(), u"renderer"), S_OK);
        // The two links are made through different calls, ConnectDirect and Connect, so the chain
        // exercises both.
        ASSERT_EQ(graph->ConnectDirect(source->Pin(0), middle->Pin(0), nullptr), S_OK);
        ASSERT_EQ(graph->Connect(middle->Pin(1), renderer->Pin(0)), S_OK);
    }

    // Declared first so that it is destroyed last: the chain's filters are given its address, and
    // the graph may still call them while it is being released.
    CallLog log;
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IMediaEventSink> sink;
    ComPtr<TestFilter> source, middle, renderer;
};

using Lines = std::vector<std::string>;

TEST_F(GraphTest, StateChangesGoDownstreamFirst) {
    BuildChain();
    // Empties the log, so the lists below hold only the calls made by the state changes.
    log.Take();
    ASSERT_EQ(control->Run(), S_OK);
    // A stopped graph passes through Pause on its way to Run. Each step finishes for the whole
    // chain before the next begins, so a renderer is ready before the source delivers to it.
    EXPECT_EQ(log.Take(), (Lines{"renderer:Pause", "middle:Pause", "source:Pause", "renderer:Run",
                                 "middle:Run", "source:Run"}));
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(log.Take(), (Lines{"renderer:Pause", "middle:Pause", "source:Pause"}));
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(log.Take(), (Lines{"renderer:Stop", "middle:Stop", "source:Stop"}));
    // Starts at a value that is no filter state, so the check passes only if GetState writes the
    // result.
    OAFilterState fs = -1;
    EXPECT_EQ(control->GetState(0, &fs), S_OK);
    EXPECT_EQ(fs, State_Stopped);
    // Asking for the state the graph is in changes nothing.
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(GraphTest, EveryFilterGetsTheGraphClock) {
    BuildChain();
    ASSERT_EQ(control->Pause(), S_OK);
    ComPtr<IMediaFilter> mf;
    ASSERT_EQ(graph.As(IID_IMediaFilter, &mf), S_OK);
    ComPtr<IReferenceClock> clock;
    // The test sets no clock itself, so the one returned here is the graph's own choice.
    ASSERT_EQ(mf->GetSyncSource(clock.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_TRUE(clock);
    EXPECT_EQ(source->clock.Get(), clock.Get());
    EXPECT_EQ(middle->clock.Get(), clock.Get());
    EXPECT_EQ(renderer->clock.Get(), clock.Get());
    // A filter that joins later gets the same clock at once.
    auto late = TestFilter::Make(nullptr, "late", 1, 0);
    ASSERT_EQ(graph->AddFilter(late.Get(), u"late"), S_OK);
    EXPECT_EQ(late->clock.Get(), clock.Get());
    // The run starts in the clock's time, after its current time.
    REFERENCE_TIME before;
    clock->GetTime(&before);
    ASSERT_EQ(control->Run(), S_OK);
    // The clock was read before Run, so a start time taken from that same clock can't lie earlier.
    // The next check shows that both ends of the chain got one common start.
    EXPECT_GE(source->runStart, before);
    EXPECT_EQ(source->runStart, renderer->runStart);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, ANullSyncSourceRunsWithoutAClock) {
    BuildChain();
    ComPtr<IMediaFilter> mf;
    ASSERT_EQ(graph.As(IID_IMediaFilter, &mf), S_OK);
    ASSERT_EQ(mf->SetSyncSource(nullptr), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_FALSE(source->clock);
    // With no clock there is no time to count from, so the filters are started with 0.
    EXPECT_EQ(source->runStart, 0);
    // The clock cannot change while the graph runs.
    auto clock = Create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
    // A valid clock is passed, so the refusal can only be due to the running state.
    EXPECT_EQ(mf->SetSyncSource(clock.Get()), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, ResumingAfterAPauseMovesTheStartByThePausedTime) {
    BuildChain();
    ASSERT_EQ(control->Run(), S_OK);
    // Kept to compare with the start given after the pause.
    const REFERENCE_TIME first = source->runStart;
    ASSERT_EQ(control->Pause(), S_OK);
    Sleep(50);
    ASSERT_EQ(control->Run(), S_OK);
    // Reference time counts units of 100 ns, so the 50 ms pause is 50 * 10,000 = 500,000 units.
    // Moving the start by that much lets stream time go on from where it paused.
    EXPECT_GE(source->runStart - first, 500000);
    // After a stop the next run starts afresh from the clock's time.
    ComPtr<IMediaFilter> mf;
    graph.As(IID_IMediaFilter, &mf);
    ComPtr<IReferenceClock> clock;
    mf->GetSyncSource(clock.ReleaseAndGetAddressOf());
    ASSERT_EQ(control->Stop(), S_OK);
    REFERENCE_TIME now;
    // Read after the stop, so a start carried over from the earlier run could fall short of it.
    clock->GetTime(&now);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_GE(source->runStart, now);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, AFailedPauseStopsTheGraphAndReportsTheFailure) {
    BuildChain();
    // The source is paused last, so the renderer and middle are already paused when the failure
    // comes and the graph has something to undo.
    source->pauseResult = E_FAIL;
    log.Take();
    // The error comes from the pause step inside Run and reaches the caller unchanged.
    EXPECT_EQ(control->Run(), E_FAIL);
    Lines lines = log.Take();
    ASSERT_GE(lines.size(), 3u);
    // The source comes last in the stop order, so this entry shows that stopping went through to
    // the filter that failed.
    EXPECT_EQ(lines.back(), "source:Stop");
    OAFilterState fs;
    control->GetState(0, &fs);
    EXPECT_EQ(fs, State_Stopped);
    // A success code other than S_OK (a live source cannot cue) is passed on.
    source->pauseResult = VFW_S_CANT_CUE;
    EXPECT_EQ(control->Pause(), VFW_S_CANT_CUE);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, NamesAreUniqueAndFiltersCanBeFoundAndEnumerated) {
    auto a = TestFilter::Make(nullptr, "a", 0, 1);
    auto b = TestFilter::Make(nullptr, "b", 1, 0);
    auto c = TestFilter::Make(nullptr, "c", 1, 0);
    EXPECT_EQ(graph->AddFilter(a.Get(), u"Camera"), S_OK);
    // A taken name is not an error: the filter joins under a changed name, and the success code
    // VFW_S_DUPLICATE_NAME reports it.
    EXPECT_EQ(graph->AddFilter(b.Get(), u"Camera"), VFW_S_DUPLICATE_NAME);
    EXPECT_EQ(b->graphName, u"Camera 0001");
    EXPECT_EQ(graph->AddFilter(c.Get(), nullptr), S_OK);
    // The filter is already a member, so a new name does not help.
    EXPECT_EQ(graph->AddFilter(a.Get(), u"again"), E_INVALIDARG);
    EXPECT_EQ(a->graph, static_cast<IFilterGraph*>(graph.Get()));

    ComPtr<IBaseFilter> found;
    ASSERT_EQ(graph->FindFilterByName(u"Camera 0001", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(found.Get(), static_cast<IBaseFilter*>(b.Get()));
    EXPECT_EQ(graph->FindFilterByName(u"nobody", found.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);

    ComPtr<IEnumFilters> e;
    ASSERT_EQ(graph->EnumFilters(e.ReleaseAndGetAddressOf()), S_OK);
    IBaseFilter* got[4] = {};
    ULONG n = 0;
    // Four are asked for and three exist, so the call returns S_FALSE, and n tells how many
    // entries are filled.
    EXPECT_EQ(e->Next(4, got, &n), S_FALSE);
    EXPECT_EQ(n, 3u);
    // Next hands out a reference with each filter, which the caller must give back.
    for (ULONG i = 0; i < n; ++i) got[i]->Release();
}

TEST_F(GraphTest, RemovingAFilterDisconnectsBothSidesAndReleasesIt) {
    BuildChain();
    // Removal is tried on a paused graph, so the graph has to stop the filter as well as detach
    // it.
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(graph->RemoveFilter(middle.Get()), S_OK);
    EXPECT_EQ(middle->state, State_Stopped);
    EXPECT_EQ(middle->graph, nullptr);
    ComPtr<IPin> peer;
    // Both neighbours must have been disconnected; otherwise they would still point at a filter
    // outside the graph.
    EXPECT_EQ(source->Pin(0)->ConnectedTo(peer.ReleaseAndGetAddressOf()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(renderer->Pin(0)->ConnectedTo(peer.ReleaseAndGetAddressOf()), VFW_E_NOT_CONNECTED);
    EXPECT_EQ(graph->RemoveFilter(middle.Get()), VFW_E_NOT_FOUND);
    ASSERT_EQ(control->Stop(), S_OK);
    // The graph's reference is gone: ours is the last.
    middle->AddRef();
    // Release returns the count that is left. After the extra AddRef, 1 means that only the
    // fixture's pointer remains.
    EXPECT_EQ(middle->Release(), 1u);
}

TEST_F(GraphTest, ConnectionsAreCheckedBeforeThePinsAreAsked) {
    BuildChain();
    auto outsider = TestFilter::Make(nullptr, "outsider", 1, 1);
    auto in = TestFilter::Make(nullptr, "in", 1, 0);
    ASSERT_EQ(graph->AddFilter(in.Get(), u"in"), S_OK);
    EXPECT_EQ(graph->ConnectDirect(outsider->Pin(1), in->Pin(0), nullptr), VFW_E_NOT_IN_GRAPH);
    // The pins are passed the wrong way round, with an input first. Both belong to the graph, so
    // direction is the only fault.
    EXPECT_EQ(graph->ConnectDirect(in->Pin(0), source->Pin(0), nullptr), VFW_E_INVALID_DIRECTION);
    EXPECT_EQ(graph->ConnectDirect(nullptr, in->Pin(0), nullptr), E_POINTER);
    // Still zero after three refusals, so the graph turned them down without asking the pin.
    EXPECT_EQ(in->Pin(0)->connects, 0);
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(graph->Disconnect(source->Pin(0)), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control->Stop(), S_OK);
    // Disconnect undoes one side only, as the pin's own Disconnect does.
    EXPECT_EQ(graph->Disconnect(source->Pin(0)), S_OK);
    ComPtr<IPin> peer;
    // The input side still believes it is connected. Undoing the link fully takes a second
    // Disconnect, on the other pin.
    EXPECT_EQ(middle->Pin(0)->ConnectedTo(peer.ReleaseAndGetAddressOf()), S_OK);
}

TEST_F(GraphTest, ReconnectNegotiatesAgainFromEitherEnd) {
    BuildChain();
    VideoType rgb32(MEDIASUBTYPE_RGB32, 8, 8, 32);
    source->offered = rgb32.Get();
    // As a filter does for its own pin after its format changed.
    ASSERT_EQ(graph->Reconnect(source->Pin(0)), S_OK);
    EXPECT_EQ(source->Pin(0)->lastSubtype, MEDIASUBTYPE_RGB32);
    // The first connection came from BuildChain and the second from Reconnect.
    EXPECT_EQ(middle->Pin(0)->connects, 2);
    // From the input end the output pin still leads the negotiation.
    VideoType rgb565(MEDIASUBTYPE_RGB565, 8, 8, 16);
    source->offered = rgb565.Get();
    // Given the input pin, the graph must find its peer and start from there, so the source's new
    // offer is the type used.
    ASSERT_EQ(graph->Reconnect(middle->Pin(0)), S_OK);
    EXPECT_EQ(source->Pin(0)->lastSubtype, MEDIASUBTYPE_RGB565);

    // A refused reconnection leaves the pins unconnected and says why.
    middle->acceptResult = VFW_E_TYPE_NOT_ACCEPTED;
    EXPECT_EQ(graph->Reconnect(source->Pin(0)), VFW_E_TYPE_NOT_ACCEPTED);
    // The refused attempt had already taken the old connection apart, so there is now nothing to
    // reconnect.
    EXPECT_EQ(graph->Reconnect(source->Pin(0)), VFW_E_NOT_CONNECTED);
    middle->acceptResult = S_OK;
    // The link is restored first; without it the next Reconnect would fail as unconnected and not
    // as running.
    ASSERT_EQ(graph->ConnectDirect(source->Pin(0), middle->Pin(0), nullptr), S_OK);
    ASSERT_EQ(control->Pause(), S_OK);
    EXPECT_EQ(graph->Reconnect(source->Pin(0)), VFW_E_NOT_STOPPED);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, ReleasingTheGraphStopsAndReleasesEveryFilter) {
    BuildChain();
    ASSERT_EQ(control->Run(), S_OK);
    // Every interface pointer counts as a reference to the same graph, so all four must go before
    // it is destroyed. The graph is left running to show that its release does the stopping.
    control.Reset();
    events.Reset();
    sink.Reset();
    graph.Reset();
    for (auto* f : {source.Get(), middle.Get(), renderer.Get()}) {
        EXPECT_EQ(f->state, State_Stopped);
        EXPECT_EQ(f->graph, nullptr);
        f->AddRef();
        // A remaining count of 1 is the fixture's own reference, so the graph has dropped its own.
        EXPECT_EQ(f->Release(), 1u);
    }
}

// ---- Events --------------------------------------------------------------------------------

TEST_F(GraphTest, EventsQueueInOrderAndSignalTheHandle) {
    OAEVENT handle = 0;
    ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
    HANDLE h = reinterpret_cast<HANDLE>(handle);
    // The handle is not set while the queue is empty.
    EXPECT_EQ(WaitForSingleObject(h, 0), DWORD(WAIT_TIMEOUT));
    sink->Notify(EC_QUALITY_CHANGE, 0, 0);
    sink->Notify(EC_USER + 1, 7, 8);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    LONG code;
    LONG_PTR p1, p2;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_QUALITY_CHANGE);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_USER + 1);
    EXPECT_EQ(p1, 7);
    EXPECT_EQ(p2, 8);
    EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
    // Reading the last event clears the handle again, so it follows whether anything is queued.
    EXPECT_EQ(WaitForSingleObject(h, 0), DWORD(WAIT_TIMEOUT));
    // With nothing queued, GetEvent waits out its 20 ms and returns E_ABORT.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 20), E_ABORT);
}

TEST_F(GraphTest, GetEventWaitsForAnEventFromAnotherThread) {
    std::thread poster([this] {
        Sleep(20);
        sink->Notify(EC_ERRORABORT, E_FAIL, 0);
    });
    LONG code;
    LONG_PTR p1, p2;
    // The wait has no limit, so it can end only through the event that the other thread posts.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, INFINITE), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    EXPECT_EQ(p1, E_FAIL);
    poster.join();
}

TEST_F(GraphTest, NotifyIsSafeFromManyThreads) {
    constexpr int kThreads = 4, kEach = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            // The first parameter names the thread and the second numbers its events, so the
            // reader can check each thread's order separately.
            for (int i = 0; i < kEach; ++i) sink->Notify(EC_USER, t, i);
        });
    for (auto& th : threads) th.join();
    std::vector<int> next(kThreads, 0);
    LONG code;
    LONG_PTR p1, p2;
    int total = 0;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        // After event 0 of thread 2, next[2] is 1, so the following event of that thread must
        // carry 1. Events of different threads may mix freely.
        ASSERT_EQ(p2, next[p1]++);  // each thread's events stay in order
        ++total;
    }
    // 4 * 200 = 800 events stay under the queue's limit of 1024, so none may be missing.
    EXPECT_EQ(total, kThreads * kEach);
}

// A host that never reads events (a recorder that only grabs samples, under a camera whose state
// changes all day) keeps at most 1024 of them: the oldest go, with their string parameters
// (checked under ASan), the newest stay in order and the handle stays set.
TEST_F(GraphTest, UnreadEventsAreBoundedByDroppingTheOldest) {
    // One string event and 4999 numbered ones make 5000 posted.
    constexpr int kPosted = 5000, kKept = 1024;
    sink->Notify(EC_OLE_EVENT, reinterpret_cast<LONG_PTR>(SysAllocString(u"name")),
                 reinterpret_cast<LONG_PTR>(SysAllocString(u"value")));
    for (int i = 1; i < kPosted; ++i) sink->Notify(EC_USER, i, 0);
    OAEVENT handle = 0;
    ASSERT_EQ(events->GetEventHandle(&handle), S_OK);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0), WAIT_OBJECT_0);
    LONG code;
    LONG_PTR p1, p2;
    std::vector<LONG_PTR> kept;
    while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        // The string event was posted first, so it must be among those dropped.
        EXPECT_EQ(code, EC_USER);
        kept.push_back(p1);
        events->FreeEventParams(code, p1, p2);
    }
    ASSERT_EQ(kept.size(), size_t(kKept));
    // The first number kept is 5000 - 1024 = 3976 and the last is 4999, with no gap between them.
    for (int i = 0; i < kKept; ++i) ASSERT_EQ(kept[i], kPosted - kKept + i) << i;
    // Once read, the queue takes events as before.
    sink->Notify(EC_USER, 7, 0);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(p1, 7);
}

TEST_F(GraphTest, CompletionWaitsForEveryRenderer) {
    BuildChain();
    auto second = TestFilter::Make(nullptr, "second", 1, 0);
    ASSERT_EQ(graph->AddFilter(second.Get(), u"second"), S_OK);
    LONG code = 0;
    // Completion can be awaited only while the graph runs.
    EXPECT_EQ(events->WaitForCompletion(0, &code), VFW_E_WRONG_STATE);
    ASSERT_EQ(control->Run(), S_OK);
    sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(renderer.Get()));
    // One of the two renderers has reported, so the wait must time out and not end early.
    EXPECT_EQ(events->WaitForCompletion(20, &code), E_ABORT);
    sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(second.Get()));
    EXPECT_EQ(events->WaitForCompletion(1000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // The host sees one EC_COMPLETE for the run, not one per renderer.
    LONG_PTR p1, p2;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, WithoutDefaultHandlingEveryCompleteIsPassedOn) {
    BuildChain();
    auto second = TestFilter::Make(nullptr, "second", 1, 0);
    ASSERT_EQ(graph->AddFilter(second.Get(), u"second"), S_OK);
    // Turns off the gathering of completions, so the host gets each one as posted.
    ASSERT_EQ(events->CancelDefaultHandling(EC_COMPLETE), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(renderer.Get()));
    sink->Notify(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(second.Get()));
    LONG code;
    LONG_PTR p1, p2;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    // The second parameter names the renderer that finished, which is how a host can tell the
    // events apart.
    EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(renderer.Get()));
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    EXPECT_EQ(p2, reinterpret_cast<LONG_PTR>(second.Get()));
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, StopReleasesAWaitForCompletion) {
    BuildChain();
    ASSERT_EQ(control->Run(), S_OK);
    // Starts as success, so the final check passes only if the waiter stored the error. It is
    // atomic because another thread writes it.
    std::atomic<HRESULT> result{S_OK};
    std::thread waiter([&] {
        LONG code;
        result = events->WaitForCompletion(INFINITE, &code);
    });
    // Gives the waiter time to block. If it starts late it finds a stopped graph, which also gives
    // VFW_E_WRONG_STATE.
    Sleep(20);
    ASSERT_EQ(control->Stop(), S_OK);
    waiter.join();
    EXPECT_EQ(result.load(), VFW_E_WRONG_STATE);
}

TEST_F(GraphTest, AnErrorAbortEndsTheRun) {
    BuildChain();
    ASSERT_EQ(control->Run(), S_OK);
    sink->Notify(EC_ERRORABORT, E_FAIL, 0);
    LONG code = 0;
    // The wait itself succeeds on an abort too, so only the code tells it from a normal end.
    EXPECT_EQ(events->WaitForCompletion(1000, &code), S_OK);
    EXPECT_EQ(code, EC_ERRORABORT);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GraphTest, NoNotifyDiscardsEvents) {
    sink->Notify(EC_USER, 1, 1);
    ASSERT_EQ(events->SetNotifyFlags(AM_MEDIAEVENT_NONOTIFY), S_OK);
    sink->Notify(EC_USER, 2, 2);
    LONG code;
    LONG_PTR p1, p2;
    // Neither event is there: setting the flag also threw away the one queued before it.
    EXPECT_EQ(events->GetEvent(&code, &p1, &p2, 0), E_ABORT);
    LONG flags = 0;
    events->GetNotifyFlags(&flags);
    EXPECT_EQ(flags, AM_MEDIAEVENT_NONOTIFY);
    ASSERT_EQ(events->SetNotifyFlags(0), S_OK);
    sink->Notify(EC_USER, 3, 3);
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    // The first event after the flag is cleared is number 3, so number 2 was dropped and not held
    // back.
    EXPECT_EQ(p1, 3);
}

TEST_F(GraphTest, StringParametersAreFreedWithTheEvent) {
    // EC_OLE_EVENT carries two BSTRs that FreeEventParams gives back (checked under ASan).
    sink->Notify(EC_OLE_EVENT, reinterpret_cast<LONG_PTR>(SysAllocString(u"name")),
                 reinterpret_cast<LONG_PTR>(SysAllocString(u"value")));
    LONG code;
    LONG_PTR p1, p2;
    ASSERT_EQ(events->GetEvent(&code, &p1, &p2, 0), S_OK);
    // The string must be read before FreeEventParams, which frees it.
    EXPECT_EQ(std::u16string(reinterpret_cast<BSTR>(p2)), u"value");
    EXPECT_EQ(events->FreeEventParams(code, p1, p2), S_OK);
}

}  // namespace
