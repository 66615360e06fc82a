// The sample grabber and the null renderer: accepted types, the callback on the streaming
// thread, buffering, one shot, end of stream, and a stop that waits for a sample in progress.
#include <gtest/gtest.h>
#include <tsdshow/dshow.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "fake_filters.h"

using namespace testing_dshow;

namespace {

// Records what each callback saw.
class RecordingCallback final : public ISampleGrabberCB {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // One pointer serves both interfaces because ISampleGrabberCB derives from IUnknown. The
        // AddRef follows the COM rule that a returned interface carries a reference, so refs stays
        // balanced when the caller releases it.
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count never controls the object's lifetime. It starts at 0 rather than 1, so a test can
    // read it after removing the callback and expect exactly 0.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }  // lives on the stack

    // Copies what it needs under the mutex, announces itself through inCallback and then parks for
    // as long as hold is set. With hold false the predicate is already true, so the wait returns
    // at once and the callback does not block.
    HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override {
        std::unique_lock<std::mutex> lock(mutex);
        ++samples;
        lastTime = time;
        thread = std::this_thread::get_id();
        REFERENCE_TIME s, e;
        // Only S_OK means both times are present; with any other result start and end keep their
        // previous values.
        if (sample->GetTime(&s, &e) == S_OK) {
            start = s;
            end = e;
        }
        BYTE* p;
        sample->GetPointer(&p);
        // The bytes are copied because the sample belongs to the caller once the callback returns.
        // The length is the actual data length, so a sample filled with {1} records one byte, not
        // the whole buffer.
        bytes.assign(p, p + sample->GetActualDataLength());
        inCallback = true;
        changed.notify_all();
        // Waiting gives up the mutex, which is what lets the test thread see inCallback and later
        // clear hold. The notify has to come first, or a test waiting for inCallback could sleep
        // on while this thread sleeps too.
        changed.wait(lock, [this] { return !hold; });
        inCallback = false;
        return S_OK;
    }
    // Leaves samples, thread, start and end alone and ignores hold, so the counters tell which of
    // the two callback flavours was used.
    HRESULT STDMETHODCALLTYPE BufferCB(double time, BYTE* buffer, LONG length) override {
        std::lock_guard<std::mutex> lock(mutex);
        ++buffers;
        lastTime = time;
        bytes.assign(buffer, buffer + length);
        return S_OK;
    }

    std::atomic<ULONG> refs{0};
    std::mutex mutex;
    std::condition_variable changed;
    bool hold = false;  // SampleCB waits while set
    bool inCallback = false;
    int samples = 0, buffers = 0;
    double lastTime = -1;
    // The times start at -1 so that a real stamp of 0 can be told from no stamp at all.
    REFERENCE_TIME start = -1, end = -1;
    std::vector<BYTE> bytes;
    std::thread::id thread;
};

class GrabberTest : public ::testing::Test {
  protected:
    // Puts a source and a grabber into one graph but leaves them unconnected, since the tests
    // differ in the type or state they need at connection time. A failed ASSERT here keeps the
    // test body from running.
    void SetUp() override {
        graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
        ASSERT_TRUE(graph);
        graph.As(IID_IMediaControl, &control);
        graph.As(IID_IMediaEventEx, &events);
        grabberFilter = Create<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
        ASSERT_TRUE(grabberFilter);
        ASSERT_EQ(grabberFilter.As(IID_ISampleGrabber, &grabber), S_OK);
        ASSERT_EQ(grabberFilter->FindPin(u"Input", input.ReleaseAndGetAddressOf()), S_OK);
        // The tests push samples into the grabber through this interface themselves. The source
        // filter provides a connected peer and a media type; it does not deliver the data.
        ASSERT_EQ(input.As(IID_IMemInputPin, &transport), S_OK);
        source = TestFilter::Make(nullptr, "source", 0, 1);
        ASSERT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
        ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), u"grabber"), S_OK);
    }

    // Builds a sample holding the given bytes, with times in 100-ns units. In a call such as
    // Receive(Sample(...).Get()) the temporary pointer keeps the sample alive until the whole
    // expression has finished.
    ComPtr<TestSample> Sample(std::initializer_list<BYTE> bytes, REFERENCE_TIME start,
                              REFERENCE_TIME end) {
        // std::copy below does no bounds check, so the byte list must fit the buffer made here.
        auto s = TestSample::Make(64);
        std::copy(bytes.begin(), bytes.end(), s->Buffer().begin());
        s->SetActualDataLength(LONG(bytes.size()));
        s->SetTime(&start, &end);
        return s;
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ComPtr<IBaseFilter> grabberFilter;
    ComPtr<ISampleGrabber> grabber;
    ComPtr<IPin> input;
    ComPtr<IMemInputPin> transport;
    ComPtr<TestFilter> source;
};

TEST_F(GrabberTest, AcceptsTheConfiguredTypeOrAny) {
    // A wantedMajor of GUID_NULL stands for calling SetMediaType with a null pointer; a null
    // wantedSub beside a real major type leaves the subtype open.
    struct Case {
        const char* name;
        GUID wantedMajor, wantedSub;
        const GUID* offeredSub;
        bool accepted;
    } cases[] = {
        {"nothing configured", GUID_NULL, GUID_NULL, &MEDIASUBTYPE_RGB32, true},
        {"same subtype", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB24, true},
        {"other subtype", MEDIATYPE_Video, MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, false},
        {"any subtype of video", MEDIATYPE_Video, GUID_NULL, &MEDIASUBTYPE_YUY2, true},
        {"other major type", MEDIATYPE_Audio, GUID_NULL, &MEDIASUBTYPE_RGB24, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.wantedMajor == GUID_NULL) {
            ASSERT_EQ(grabber->SetMediaType(nullptr), S_OK);
        } else {
            AM_MEDIA_TYPE wanted{};
            wanted.majortype = c.wantedMajor;
            wanted.subtype = c.wantedSub;
            ASSERT_EQ(grabber->SetMediaType(&wanted), S_OK);
        }
        VideoType offered(*c.offeredSub, 4, 2, 32);
        source->offered = offered.Get();
        // The refusal looks different from the two sides: the connection fails with an error code,
        // while QueryAccept answers S_FALSE, which is a success code. SUCCEEDED would therefore
        // not tell the QueryAccept answers apart.
        HRESULT hr = graph->ConnectDirect(source->Pin(0), input.Get(), nullptr);
        EXPECT_EQ(hr, c.accepted ? S_OK : VFW_E_TYPE_NOT_ACCEPTED);
        EXPECT_EQ(input->QueryAccept(offered.Get()), c.accepted ? S_OK : S_FALSE);
        AM_MEDIA_TYPE connected{};
        if (c.accepted) {
            ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
            EXPECT_EQ(connected.subtype, *c.offeredSub);
            ASSERT_EQ(connected.cbFormat, sizeof(VIDEOINFOHEADER));
            EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(connected.pbFormat)->bmiHeader.biWidth, 4);
            // GetConnectedMediaType fills the structure with a format block of the caller's own,
            // which has to be freed here.
            CoTaskMemFree(connected.pbFormat);
            // Disconnect breaks one side only, so both pins need the call. Otherwise the next case
            // would meet a pin that is still connected.
            graph->Disconnect(source->Pin(0));
            graph->Disconnect(input.Get());
        } else {
            EXPECT_EQ(grabber->GetConnectedMediaType(&connected), VFW_E_NOT_CONNECTED);
        }
    }
}

TEST_F(GrabberTest, TheCallbackSeesEverySampleOnTheStreamingThread) {
    ASSERT_EQ(graph->ConnectDirect(source->Pin(0), input.Get(), nullptr), S_OK);
    RecordingCallback cb;
    ASSERT_EQ(grabber->SetCallback(&cb, 0), S_OK);
    // This sample must not reach the callback either: the count of 5 below has no room for it.
    EXPECT_EQ(transport->Receive(Sample({1}, 0, 1).Get()), VFW_E_WRONG_STATE);  // stopped
    ASSERT_EQ(control->Run(), S_OK);
    std::thread::id streaming;
    // Delivering from a thread of its own makes the thread check meaningful, as the test thread's
    // id would differ. The join also orders the callback's writes before the unlocked reads that
    // follow.
    std::thread t([&] {
        streaming = std::this_thread::get_id();
        for (int i = 0; i < 5; ++i) {
            const BYTE b = BYTE(i);
            EXPECT_EQ(transport->Receive(Sample({b, 9, 8}, 1000 * i, 1000 * i + 400).Get()), S_OK);
        }
    });
    t.join();
    EXPECT_EQ(cb.samples, 5);
    EXPECT_EQ(cb.thread, streaming);
    // The fields hold the last sample, i = 4: first byte 4, start 4 * 1000 = 4000, end 4400. The
    // callback's time is in seconds, so 4000 units of 100 ns become 0.0004.
    EXPECT_EQ(cb.start, 4000);
    EXPECT_EQ(cb.end, 4400);
    EXPECT_DOUBLE_EQ(cb.lastTime, 4000 / 1e7);
    EXPECT_EQ(cb.bytes, (std::vector<BYTE>{4, 9, 8}));

    // The buffer flavour gets the bytes and the size.
    ASSERT_EQ(grabber->SetCallback(&cb, 1), S_OK);
    ASSERT_EQ(transport->Receive(Sample({5, 6}, 7000, 8000).Get()), S_OK);
    EXPECT_EQ(cb.buffers, 1);
    EXPECT_EQ(cb.bytes, (std::vector<BYTE>{5, 6}));
    // The second argument selects the method, 0 for SampleCB and 1 for BufferCB; other values are
    // refused.
    EXPECT_EQ(grabber->SetCallback(&cb, 2), E_INVALIDARG);
    ASSERT_EQ(grabber->SetCallback(nullptr, 0), S_OK);
    // The callback lives on the stack, so the grabber must have dropped its reference before this
    // scope ends.
    EXPECT_EQ(cb.refs.load(), 0u);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GrabberTest, KeepsACopyOfTheLastSampleWhenAsked) {
    ASSERT_EQ(graph->ConnectDirect(source->Pin(0), input.Get(), nullptr), S_OK);
    LONG size = 0;
    // Two different failures: E_INVALIDARG while buffering is off, then VFW_E_WRONG_STATE once it
    // is on but no sample has arrived.
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), E_INVALIDARG);
    ASSERT_EQ(grabber->SetBufferSamples(TRUE), S_OK);
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, nullptr), VFW_E_WRONG_STATE);
    ASSERT_EQ(control->Pause(), S_OK);
    ASSERT_EQ(transport->Receive(Sample({1, 2, 3, 4, 5, 6, 7, 8}, 0, 1).Get()), S_OK);
    ASSERT_EQ(transport->Receive(Sample({9, 9, 9, 9, 10, 11, 12, 13}, 2, 3).Get()), S_OK);
    // With a null buffer the call just reports the size needed. With a buffer, size is also an
    // input giving the room available, so 4 is too small for the 8 bytes held.
    ASSERT_EQ(grabber->GetCurrentBuffer(&size, nullptr), S_OK);
    EXPECT_EQ(size, 8);
    LONG words[2] = {};
    size = 4;
    EXPECT_EQ(grabber->GetCurrentBuffer(&size, words), E_OUTOFMEMORY);
    size = 8;
    ASSERT_EQ(grabber->GetCurrentBuffer(&size, words), S_OK);
    // Byte 4 is 10 in the second sample and 5 in the first, so this shows that the later sample
    // replaced the earlier one.
    EXPECT_EQ(reinterpret_cast<BYTE*>(words)[4], 10);
    ASSERT_EQ(control->Stop(), S_OK);
}

TEST_F(GrabberTest, OneShotTakesOneSampleAndCompletes) {
    ASSERT_EQ(graph->ConnectDirect(source->Pin(0), input.Get(), nullptr), S_OK);
    RecordingCallback cb;
    grabber->SetCallback(&cb, 1);
    ASSERT_EQ(grabber->SetOneShot(TRUE), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // Even the sample that is taken returns S_FALSE, which tells the upstream filter to send no
    // more. The second gets the same answer without a callback, so buffers stays at 1.
    EXPECT_EQ(transport->Receive(Sample({1}, 0, 1).Get()), S_FALSE);
    EXPECT_EQ(transport->Receive(Sample({2}, 2, 3).Get()), S_FALSE);
    EXPECT_EQ(cb.buffers, 1);
    LONG code = 0;
    // No EndOfStream was sent; the completion comes from the one-shot sample itself.
    EXPECT_EQ(events->WaitForCompletion(1000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    ASSERT_EQ(control->Stop(), S_OK);
    grabber->SetCallback(nullptr, 0);
}

TEST_F(GrabberTest, EndOfStreamCompletesTheRunAndRefusesLaterSamples) {
    ASSERT_EQ(graph->ConnectDirect(source->Pin(0), input.Get(), nullptr), S_OK);
    ASSERT_EQ(control->Pause(), S_OK);
    // The pin remembers the end of stream while paused, and this has two effects: later samples
    // are rejected, and completion is held back until the graph runs.
    ASSERT_EQ(input->EndOfStream(), S_OK);
    EXPECT_EQ(transport->Receive(Sample({1}, 0, 1).Get()), VFW_E_SAMPLE_REJECTED_EOS);
    // Ended while paused: the run completes as soon as it starts.
    ASSERT_EQ(control->Run(), S_OK);
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(1000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    // Stopping clears the end of stream.
    ASSERT_EQ(control->Stop(), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    EXPECT_EQ(transport->Receive(Sample({1}, 0, 1).Get()), S_OK);
    ASSERT_EQ(control->Stop(), S_OK);
}

// Counts Decommit calls; nothing else is used by the grabber.
class CountingAllocator final : public IMemAllocator {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES*, ALLOCATOR_PROPERTIES*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Commit() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Decommit() override {
        // Called from the thread that stops the graph while the test thread reads the count, hence
        // the atomic.
        ++decommits;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*,
                                        DWORD) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
    std::atomic<ULONG> refs{0};
    std::atomic<int> decommits{0};
};

TEST_F(GrabberTest, StopWaitsForASampleInProgressAndDecommitsTheAllocator) {
    ASSERT_EQ(graph->ConnectDirect(source->Pin(0), input.Get(), nullptr), S_OK);
    CountingAllocator allocator;
    ALLOCATOR_PROPERTIES props;
    EXPECT_EQ(transport->GetAllocatorRequirements(&props), E_NOTIMPL);
    IMemAllocator* none = nullptr;
    // The grabber offers no allocator of its own, so the test has to hand one over with
    // NotifyAllocator before it can observe a Decommit.
    EXPECT_EQ(transport->GetAllocator(&none), VFW_E_NO_ALLOCATOR);
    ASSERT_EQ(transport->NotifyAllocator(&allocator, FALSE), S_OK);
    RecordingCallback cb;
    // Set before the callback is installed and before a second thread exists, so no lock is needed
    // yet.
    cb.hold = true;
    grabber->SetCallback(&cb, 0);
    ASSERT_EQ(control->Run(), S_OK);
    std::thread streaming([&] { transport->Receive(Sample({1}, 0, 1).Get()); });
    {
        std::unique_lock<std::mutex> lock(cb.mutex);
        // Stop may be tried only once the sample is known to be inside the callback; otherwise it
        // could finish first and there would be nothing to wait for.
        cb.changed.wait(lock, [&] { return cb.inCallback; });
    }
    std::atomic<bool> stopped{false};
    // Stop blocks until Receive returns, and Receive returns after this thread clears hold.
    // Calling Stop from here would deadlock, so it gets its own thread.
    std::thread host([&] {
        control->Stop();
        stopped = true;
    });
    Sleep(50);
    EXPECT_FALSE(stopped.load());  // still inside the callback
    // The allocator is decommitted before Stop waits for the sample, so the count is 1 while the
    // callback is still held.
    EXPECT_EQ(allocator.decommits.load(), 1);
    {
        std::lock_guard<std::mutex> lock(cb.mutex);
        // Changed under the mutex so that SampleCB cannot test the predicate, miss the change and
        // then sleep through the notification.
        cb.hold = false;
    }
    cb.changed.notify_all();
    host.join();
    streaming.join();
    EXPECT_TRUE(stopped.load());
    EXPECT_EQ(transport->Receive(Sample({1}, 0, 1).Get()), VFW_E_WRONG_STATE);
    grabber->SetCallback(nullptr, 0);
    // Breaking the connection releases the allocator the pin was given. It lives on the stack, so
    // its count must be 0 before the test returns.
    graph->Disconnect(input.Get());
    EXPECT_EQ(allocator.refs.load(), 0u);
}

TEST(NullRenderer, TakesAnyTypeAndCountsAsARenderer) {
    auto graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    auto renderer = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
    ASSERT_TRUE(graph && renderer);
    auto source = TestFilter::Make(nullptr, "source", 0, 1);
    AM_MEDIA_TYPE audio{};
    audio.majortype = MEDIATYPE_Audio;
    // A bare major type, with no subtype and no format block, is enough for the null renderer to
    // connect.
    source->offered = &audio;
    graph->AddFilter(source.Get(), u"source");
    graph->AddFilter(renderer.Get(), u"null");
    ComPtr<IPin> in;
    ASSERT_EQ(renderer->FindPin(u"In", in.ReleaseAndGetAddressOf()), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Pin(0), in.Get(), nullptr), S_OK);
    ComPtr<IAMFilterMiscFlags> flags;
    ASSERT_EQ(renderer.As(IID_IAMFilterMiscFlags, &flags), S_OK);
    // The graph waits for end of stream from renderers, so this flag ties in with the EC_COMPLETE
    // expected below.
    EXPECT_EQ(flags->GetMiscFlags(), ULONG(AM_FILTER_MISC_FLAGS_IS_RENDERER));
    CLSID clsid;
    renderer->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_NullRenderer);
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    graph.As(IID_IMediaControl, &control);
    graph.As(IID_IMediaEventEx, &events);
    ASSERT_EQ(control->Run(), S_OK);
    ComPtr<IMemInputPin> transport;
    in.As(IID_IMemInputPin, &transport);
    auto sample = TestSample::Make(16);
    EXPECT_EQ(transport->Receive(sample.Get()), S_OK);
    // The one reference left is the local pointer's.
    EXPECT_EQ(sample->Refs(), 1u);  // nothing kept
    in->EndOfStream();
    LONG code = 0;
    EXPECT_EQ(events->WaitForCompletion(1000, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
    control->Stop();
}

}  // namespace
