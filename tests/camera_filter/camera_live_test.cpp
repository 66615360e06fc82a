// The capture pin as a live source in a graph with a clock: samples stamped with the stream
// time of their capture, nothing delivered while paused and times continuous over a pause, the
// latency and capabilities hosts read; and the buffer count a downstream asks for.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "camera_filter_support.h"
#include "jpeg_files.h"
#include "test_filters.h"
#include "wait_until.h"

using tstest::CameraGraph;
using tstest::CameraModule;
using tstest::LoopbackCamera;
using tstest::WaitUntil;

namespace {

constexpr REFERENCE_TIME kMs = 10000;

std::string UnreachableUrl() {
    return "http://127.0.0.1:" + std::to_string(tstest::UnusedPort()) + "/";
}

REFERENCE_TIME Now(IReferenceClock* clock) {
    REFERENCE_TIME t = 0;
    clock->GetTime(&t);
    return t;
}

class CameraLiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(module.Loaded());
        jpeg = tstest::FfmpegJpeg(320, 240);
        ASSERT_FALSE(jpeg.empty());
    }

    CameraModule module;
    std::vector<BYTE> jpeg;
};

// Each sample starts at the stream time its picture came in: never after the moment it reached
// the grabber, and not long before (the pictures come every 40 ms).
TEST_F(CameraLiveTest, SamplesCarryTheStreamTimeOfTheirCapture) {
    LoopbackCamera camera(jpeg);
    CameraGraph chain(module);
    ASSERT_EQ(chain.Build(), S_OK);
    ASSERT_EQ(chain.PointAt(camera.Url()), S_OK);
    ComPtr<IMediaFilter> media;
    ASSERT_EQ(chain.graph.As(IID_IMediaFilter, &media), S_OK);
    ASSERT_EQ(chain.control->Pause(), S_OK);
    // Streaming began with the pause; stream time begins with the run.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ComPtr<IReferenceClock> clock = chain.GraphClock();
    ASSERT_TRUE(clock);
    chain.recorder.clock = clock;
    const REFERENCE_TIME tStart = Now(clock.Get());
    ASSERT_EQ(media->Run(tStart), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    ASSERT_EQ(chain.control->Stop(), S_OK);

    const auto samples = chain.recorder.Snapshot();
    ASSERT_GE(samples.size(), 10u);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& s = samples[i];
        ASSERT_EQ(s.timeResult, S_OK);
        const REFERENCE_TIME streamNow = s.arrival - tStart;
        EXPECT_GE(s.start, 0);
        EXPECT_LE(s.start, streamNow);
        EXPECT_GE(s.start, streamNow - 200 * kMs) << "stamped long before it came";
        EXPECT_EQ(s.end - s.start, 1000000) << "one frame interval";
        if (i > 0) {
            EXPECT_GT(s.start, samples[i - 1].start);
        }
    }
}

// While the graph is paused nothing is delivered; after the pause the times go on from where
// they stood (stream time stands still while paused), instead of jumping by the pause.
TEST_F(CameraLiveTest, PauseHoldsDeliveryAndTimesGoOnAfterIt) {
    LoopbackCamera camera(jpeg);
    CameraGraph chain(module);
    ASSERT_EQ(chain.Build(), S_OK);
    ASSERT_EQ(chain.PointAt(camera.Url()), S_OK);
    ASSERT_EQ(chain.control->Pause(), S_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(chain.recorder.Count(), 0u) << "a live source sends nothing before the run";

    for (int cycle = 0; cycle < 2; ++cycle) {
        SCOPED_TRACE(cycle);
        ASSERT_EQ(chain.control->Run(), S_OK);
        const size_t before = chain.recorder.Count();
        ASSERT_TRUE(chain.recorder.WaitFor(before + 10));
        ASSERT_EQ(chain.control->Pause(), S_OK);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const size_t paused = chain.recorder.Count();
        std::this_thread::sleep_for(std::chrono::milliseconds(900));
        EXPECT_EQ(chain.recorder.Count(), paused) << "delivered while paused";
    }
    ASSERT_EQ(chain.control->Run(), S_OK);
    const size_t resumed = chain.recorder.Count();
    ASSERT_TRUE(chain.recorder.WaitFor(resumed + 3));
    ASSERT_EQ(chain.control->Stop(), S_OK);

    const auto samples = chain.recorder.Snapshot();
    for (size_t i = 1; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_GT(samples[i].start, samples[i - 1].start);
        // Pictures come every 40 ms; each pause lasted a second.
        EXPECT_LT(samples[i].start - samples[i - 1].start, 500 * kMs) << "a jump over a pause";
    }
}

// What a host reads of a live source: stream-time stamps in a graph with a clock, a private
// clock without one, one frame interval of latency, and an offset that moves every stamp.
TEST_F(CameraLiveTest, PushSourceTellsTheClockTheLatencyAndTakesAnOffset) {
    LoopbackCamera camera(jpeg);
    CameraGraph chain(module);
    ASSERT_EQ(chain.Build(), S_OK);
    ASSERT_EQ(chain.PointAt(camera.Url()), S_OK);
    ComPtr<IAMPushSource> push;
    ASSERT_EQ(chain.CapturePin()->QueryInterface(IID_IAMPushSource, push.AsVoidOut()), S_OK);
    ComPtr<IAMLatency> latency;
    ASSERT_EQ(chain.CapturePin()->QueryInterface(IID_IAMLatency, latency.AsVoidOut()), S_OK);
    REFERENCE_TIME rt = 0;
    EXPECT_EQ(latency->GetLatency(&rt), S_OK);
    EXPECT_EQ(rt, 1000000);
    EXPECT_EQ(latency->GetLatency(nullptr), E_POINTER);

    ASSERT_EQ(chain.control->Pause(), S_OK);  // the graph chooses its clock
    ULONG flags = 0xFF;
    EXPECT_EQ(push->GetPushSourceFlags(&flags), S_OK);
    EXPECT_EQ(flags, 0u) << "live, stamped in the graph's stream time";
    ASSERT_EQ(push->SetStreamOffset(30000000), S_OK);
    ASSERT_EQ(push->GetStreamOffset(&rt), S_OK);
    EXPECT_EQ(rt, 30000000);
    ASSERT_EQ(chain.control->Run(), S_OK);
    ASSERT_TRUE(chain.recorder.WaitFor(3));
    ASSERT_EQ(chain.control->Stop(), S_OK);
    for (const auto& s : chain.recorder.Snapshot()) EXPECT_GE(s.start, 30000000);

    ASSERT_EQ(chain.WithoutClock(), S_OK);
    EXPECT_EQ(push->GetPushSourceFlags(&flags), S_OK);
    EXPECT_EQ(flags, ULONG(AM_PUSHSOURCECAPS_PRIVATE_CLOCK));
    EXPECT_EQ(push->SetPushSourceFlags(0), E_NOTIMPL);
}

// A downstream that keeps every sample (as a tee or a renderer keeps some) gets as many buffers
// as it asked for, 3 when it asked for none; with only one it would hold the stream forever.
// Stopping lets the pin go while it waits for a free buffer.
TEST_F(CameraLiveTest, DownstreamGetsTheBuffersItAsksFor) {
    struct Case {
        LONG asked;
        size_t granted;
    };
    for (const Case c : {Case{0, 3}, Case{1, 1}, Case{5, 5}}) {
        SCOPED_TRACE(c.asked);
        HRESULT hr = S_OK;
        auto* sink = new tstest::Sink(&hr);
        ASSERT_EQ(hr, S_OK);
        sink->NonDelegatingAddRef();
        sink->pin->holdSamples = true;
        sink->pin->askBuffers = c.asked;
        {
            CameraGraph chain(module);
            ASSERT_EQ(chain.Build(false), S_OK);
            ASSERT_EQ(chain.PointAt(UnreachableUrl()), S_OK);  // status pictures, 10 a second
            ASSERT_EQ(chain.graph->AddFilter(sink, u"Sink"), S_OK);
            ASSERT_EQ(chain.graph->Connect(chain.CapturePin(), sink->pin), S_OK);
            ASSERT_EQ(chain.control->Run(), S_OK);
            EXPECT_TRUE(sink->pin->WaitFor(c.granted));
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            EXPECT_EQ(sink->pin->Snapshot().size(), c.granted) << "one sample per buffer";
            EXPECT_EQ(chain.control->Stop(), S_OK);
            sink->pin->ReleaseHeld();
            chain.graph->RemoveFilter(sink);
        }
        EXPECT_EQ(sink->NonDelegatingRelease(), 0u);
    }
}

}  // namespace
