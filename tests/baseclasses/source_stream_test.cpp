// CSource / CSourceStream / CBaseOutputPin / CBaseInputPin: connection, the streaming thread's
// life, the sample loop, and stopping while the downstream holds on.
#include <gtest/gtest.h>
#include <tsbase/streams.h>

#include <thread>

#include "test_filters.h"

namespace {

using tstest::CounterSource;
using tstest::Sink;

// Joins a counting source to a recording sink in a real filter graph. Connect works on the pins
// directly, while Pause, Run and Stop go through the graph so that both filters change state
// together. Samples are made and received on the source's streaming thread, so the tests wait for
// them through the sink pin and do not assume any timing.
struct SourceSink : ::testing::Test {
    void SetUp() override {
        HRESULT hr = S_OK;
        source = new CounterSource(&hr);
        sink = new Sink(&hr);
        ASSERT_EQ(hr, S_OK);
        // The fixture's own references keep the raw pointers valid after the graph has let the
        // filters go.
        source->NonDelegatingAddRef();
        sink->NonDelegatingAddRef();
        graph.AddFilter(source, u"source");
        graph.AddFilter(sink, u"sink");
    }
    // Runs even when an assertion ends a test early, so streaming may still be on. The graph is
    // stopped first, the filters are then removed, and the fixture's references go last.
    void TearDown() override {
        graph.Stop();
        graph.RemoveFilter(source);
        graph.RemoveFilter(sink);
        source->NonDelegatingRelease();
        sink->NonDelegatingRelease();
    }
    // A null type lets the pins agree on one from the enumerated types; any other value asks for
    // exactly that type.
    HRESULT Connect(const AM_MEDIA_TYPE* pmt = nullptr) {
        return source->stream->Connect(sink->pin, pmt);
    }
    HRESULT Pause() { return graph.Pause(); }
    HRESULT Run() { return graph.Run(); }
    HRESULT Stop() { return graph.Stop(); }

    tstest::TestGraph graph;
    CounterSource* source = nullptr;
    Sink* sink = nullptr;
};

TEST_F(SourceSink, ConnectsWithTheOfferedTypeAndRefusesOthers) {
    // The sink takes any video type, so the refusal comes from the source, which offers only
    // RGB32.
    CMediaType other = tstest::VideoType(MEDIASUBTYPE_RGB24, 24);
    EXPECT_EQ(Connect(&other), VFW_E_TYPE_NOT_ACCEPTED);
    EXPECT_FALSE(source->stream->IsConnected());
    EXPECT_FALSE(sink->pin->IsConnected());

    ASSERT_EQ(Connect(), S_OK) << "agreement through the enumerated types";
    EXPECT_TRUE(sink->pin->CurrentMediaType() == tstest::VideoType());
    EXPECT_EQ(Connect(), VFW_E_ALREADY_CONNECTED);
    AM_MEDIA_TYPE mt;
    ASSERT_EQ(source->stream->ConnectionMediaType(&mt), S_OK);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_RGB32);
    // ConnectionMediaType fills mt with a copy whose format block belongs to the caller, and a
    // plain AM_MEDIA_TYPE has no destructor to free it.
    FreeMediaType(mt);

    // The allocator carries the source's sizes and the sink's alignment.
    ComPtr<IMemAllocator> alloc;
    ASSERT_EQ(sink->pin->GetAllocator(alloc.ReleaseAndGetAddressOf()), S_OK);
    ALLOCATOR_PROPERTIES props;
    alloc->GetProperties(&props);
    // The count and size are set by the source in DecideBufferSize; the alignment of 16 is the
    // sink's request, which the source passes on unchanged.
    EXPECT_EQ(props.cBuffers, 2);
    EXPECT_EQ(props.cbBuffer, tstest::kFrameBytes);
    EXPECT_EQ(props.cbAlign, 16);

    ASSERT_EQ(Pause(), S_OK);
    EXPECT_EQ(source->stream->Disconnect(), VFW_E_NOT_STOPPED);
    ASSERT_EQ(Stop(), S_OK);
    // Each pin is disconnected separately. The second call on the source finds no connection and
    // returns S_FALSE, which is not an error.
    EXPECT_EQ(source->stream->Disconnect(), S_OK);
    EXPECT_EQ(sink->pin->Disconnect(), S_OK);
    EXPECT_EQ(source->stream->Disconnect(), S_FALSE);
}

TEST_F(SourceSink, PinInfoAndEnumeration) {
    ComPtr<IEnumPins> pins;
    ASSERT_EQ(source->EnumPins(pins.ReleaseAndGetAddressOf()), S_OK);
    IPin* got[2] = {};
    ULONG n = 0;
    // Two pins are requested and one exists, so Next returns S_FALSE with n at 1. The pin it did
    // return is valid and carries a reference to release.
    EXPECT_EQ(pins->Next(2, got, &n), S_FALSE);
    ASSERT_EQ(n, 1u);
    PIN_INFO info;
    ASSERT_EQ(got[0]->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), u"Out");
    EXPECT_EQ(info.dir, PINDIR_OUTPUT);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(source));
    // QueryPinInfo adds a reference to the filter it reports, and leaving it out here would keep
    // the source alive after the test.
    info.pFilter->Release();
    got[0]->Release();
    ComPtr<IPin> found;
    EXPECT_EQ(source->FindPin(u"Out", found.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(source->FindPin(u"Nope", found.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);

    ComPtr<IEnumMediaTypes> types;
    ASSERT_EQ(source->stream->EnumMediaTypes(types.ReleaseAndGetAddressOf()), S_OK);
    AM_MEDIA_TYPE* pmt[2] = {};
    EXPECT_EQ(types->Next(2, pmt, &n), S_FALSE);
    ASSERT_EQ(n, 1u);
    EXPECT_TRUE(*static_cast<CMediaType*>(pmt[0]) == tstest::VideoType());
    DeleteMediaType(pmt[0]);
    CMediaType rgb32 = tstest::VideoType();
    EXPECT_EQ(source->stream->QueryAccept(&rgb32), S_OK);
    CMediaType rgb24 = tstest::VideoType(MEDIASUBTYPE_RGB24, 24);
    EXPECT_EQ(source->stream->QueryAccept(&rgb24), S_FALSE);
}

TEST_F(SourceSink, StreamingThreadLivesFromPauseToStop) {
    ASSERT_EQ(Connect(), S_OK);
    auto* s = source->stream;
    EXPECT_FALSE(s->ThreadExists());
    ASSERT_EQ(Pause(), S_OK);
    EXPECT_TRUE(s->ThreadExists());
    // A delivered sample proves that the streaming thread has passed its create and start hooks,
    // so their counters can be read without a race.
    ASSERT_TRUE(sink->pin->WaitFor(1));
    EXPECT_EQ(s->threadCreates.load(), 1);
    EXPECT_EQ(s->startPlays.load(), 1);
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(20));
    EXPECT_EQ(s->threadCreates.load(), 1) << "pause -> run keeps the thread";
    ASSERT_EQ(Stop(), S_OK);
    // Stop returns only after the thread has ended, which is why the destroy count can be checked
    // at once.
    EXPECT_FALSE(s->ThreadExists());
    EXPECT_EQ(s->threadDestroys.load(), 1);

    // The sink keeps its records across a stop, so the second run is measured from the count
    // reached so far.
    size_t before = sink->pin->Snapshot().size();
    ASSERT_EQ(Run(), S_OK) << "run from stopped pauses first";
    ASSERT_TRUE(sink->pin->WaitFor(before + 5));
    ASSERT_EQ(Stop(), S_OK);
    EXPECT_EQ(s->threadCreates.load(), 2);
    EXPECT_EQ(s->threadDestroys.load(), 2);

    // Samples arrive in order, stamped and intact; the one being delivered as the sink
    // stopped may be refused, so numbers may skip across a stop.
    auto got = sink->pin->Snapshot();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].number, 0);
    for (size_t i = 0; i < got.size(); ++i) {
        if (i > 0) {
            EXPECT_GT(got[i].number, got[i - 1].number);
        }
        // Times follow from the sample number: number 7 runs from 700 to 800.
        EXPECT_EQ(got[i].start, REFERENCE_TIME(got[i].number) * 100);
        EXPECT_EQ(got[i].end, REFERENCE_TIME(got[i].number) * 100 + 100);
        EXPECT_TRUE(got[i].syncPoint);
        EXPECT_TRUE(got[i].bytesIntact);
    }
}

TEST_F(SourceSink, FailedThreadStartFailsThePauseAndLeavesNoThread) {
    ASSERT_EQ(Connect(), S_OK);
    // OnThreadCreate returns this value on the new thread, and Pause waits for it and passes it
    // on.
    source->stream->createResult = E_OUTOFMEMORY;
    EXPECT_EQ(source->Pause(), E_OUTOFMEMORY);
    EXPECT_FALSE(source->stream->ThreadExists());
    EXPECT_EQ(source->stream->threadDestroys.load(), 1) << "the thread cleans up after itself";
    // The failed pause is followed by a stop, so the next Run starts from the stopped state and
    // creates a new thread.
    ASSERT_EQ(source->Stop(), S_OK);
    source->stream->createResult = S_OK;
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(3)) << "a later start works";
}

TEST_F(SourceSink, UnconnectedSourceStartsNoThread) {
    ASSERT_EQ(Pause(), S_OK);
    EXPECT_FALSE(source->stream->ThreadExists());
    EXPECT_EQ(source->stream->threadCreates.load(), 0);
}

TEST_F(SourceSink, StopWhileDownstreamHoldsEveryBuffer) {
    // The sink keeps the samples, so the streaming thread waits in GetBuffer for a buffer
    // that never comes back; stopping must still end it.
    sink->pin->holdSamples = true;
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(2));
    // Gives the source time to deliver a third sample if it could. Both buffers are held, so the
    // count must stay at 2.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink->pin->Snapshot().size(), 2u) << "two buffers, both held";
    // The source first this time: its own decommit releases its thread.
    ASSERT_EQ(source->Stop(), S_OK);
    EXPECT_FALSE(source->stream->ThreadExists());
    // The graph stops the rest (the source again, harmlessly).
    ASSERT_EQ(Stop(), S_OK);
    // Hands both samples back to the allocator before the next run needs them.
    sink->pin->ReleaseHeld();
    // Streaming again works with the buffers back.
    sink->pin->holdSamples = false;
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(10));
}

TEST_F(SourceSink, StopWhileDownstreamBlocksInReceive) {
    // A downstream that blocks in Receive until it is stopped itself, as a renderer does
    // while paused; the graph stops it first.
    sink->pin->blockUntilStopped = true;
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(Pause(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(1));
    // Stop is to be tried only while the streaming thread is really waiting inside Receive, which
    // is what blockedNow shows.
    while (sink->pin->blockedNow.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stopping the sink sets the flag its Receive waits for. The streaming thread then returns
    // from Receive and can be ended.
    ASSERT_EQ(Stop(), S_OK);
    EXPECT_FALSE(source->stream->ThreadExists());
}

TEST_F(SourceSink, FillBufferEndAndFailure) {
    // Samples 0, 1 and 2 are delivered; at 3 FillBuffer returns S_FALSE, which ends the stream
    // once and raises no error event.
    source->stream->endAt = 3;
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    for (int i = 0; i < 1000 && sink->pin->endOfStreams.load() == 0; ++i) Sleep(1);
    EXPECT_EQ(sink->pin->endOfStreams.load(), 1);
    EXPECT_EQ(sink->pin->Snapshot().size(), 3u);
    EXPECT_EQ(graph.Count(EC_ERRORABORT), 0);
    ASSERT_EQ(Stop(), S_OK);

    source->stream->endAt = -1;
    // The source still stands at number 3, so this run delivers 3 and 4 and fails at 5. That
    // brings the total to 5 samples, and the failure also sends an end of stream, the second one.
    source->stream->failAt = 5;
    ASSERT_EQ(Run(), S_OK);
    for (int i = 0; i < 1000 && graph.Count(EC_ERRORABORT) == 0; ++i) Sleep(1);
    ASSERT_EQ(graph.Count(EC_ERRORABORT), 1);
    EXPECT_EQ(graph.Events().back().p1, E_FAIL);
    EXPECT_EQ(sink->pin->endOfStreams.load(), 2);
    EXPECT_EQ(sink->pin->Snapshot().size(), 5u);
    ASSERT_EQ(Stop(), S_OK);
}

TEST_F(SourceSink, QualityMessagesGoUpstream) {
    ASSERT_EQ(Connect(), S_OK);
    // The message goes from the sink's input pin to the connected output pin, whose Notify stores
    // it.
    Quality q = {Flood, 900, 0, 0};
    EXPECT_EQ(sink->pin->PassNotify(q), S_OK);
    EXPECT_EQ(source->stream->notifies.load(), 1);
    EXPECT_EQ(source->stream->lastQuality.Proportion, 900);
}

TEST_F(SourceSink, ReceiveRefusesWhenStopped) {
    ASSERT_EQ(Connect(), S_OK);
    ComPtr<IMemAllocator> alloc;
    ASSERT_EQ(sink->pin->GetAllocator(alloc.ReleaseAndGetAddressOf()), S_OK);
    // No filter has been paused, so the allocator is committed by hand; otherwise GetBuffer would
    // fail and Receive would never be tried. The sink is still stopped and must refuse the sample.
    ASSERT_EQ(alloc->Commit(), S_OK);
    ComPtr<IMediaSample> s;
    ASSERT_EQ(alloc->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(sink->pin->Receive(s.Get()), VFW_E_WRONG_STATE);
    alloc->Decommit();
}

}  // namespace
