// The frame dropper in a graph of the runtime: which media types connect, one sample in N,
// the count across stop and run, EC_QUALITY_CHANGE once per pause, forwarded samples untouched,
// and many state changes in a row.
#include <gtest/gtest.h>

#include <functional>

#include "dropper_test_support.h"

namespace {

using tstest::DropperChain;
using tstest::DropperModule;
using tstest::VideoType;

// A graph with the counter source, the dropper and the grabber connected.
struct DropperGraph : ::testing::Test {
    // Leaves the chain connected and stopped with nothing delivered yet, so sample numbers in the
    // tests start at 0.
    void SetUp() override {
        ASSERT_TRUE(module.Loaded());
        chain = std::make_unique<DropperChain>(module);
        ASSERT_EQ(chain->Build(), S_OK);
    }
    void TearDown() override { chain.reset(); }
    std::vector<LONG> Passed() { return chain->recorder.Numbers(); }

    // Declared before chain, so it is destroyed after it: the dropper's objects need the module's
    // code to be loaded until they are gone.
    DropperModule module;
    std::unique_ptr<DropperChain> chain;
};

// Takes the type by value, so the edit changes a private copy and the result can go straight into
// the table.
CMediaType WithHeader(CMediaType mt, const std::function<void(CMediaType&)>& edit) {
    edit(mt);
    return mt;
}

TEST(DropperMediaTypes, AcceptedAndRefusedTypes) {
    DropperModule module;
    ASSERT_TRUE(module.Loaded());
    struct Case {
        const char* name;
        CMediaType type;
        bool accepted;
    };
    CMediaType rgb565 = VideoType(MEDIASUBTYPE_RGB565, 16);
    HEADER(rgb565.Format())->biCompression = BI_BITFIELDS;
    Case cases[] = {
        {"RGB555", VideoType(MEDIASUBTYPE_RGB555, 16), true},
        {"RGB555 with 15 bits", VideoType(MEDIASUBTYPE_RGB555, 15), true},
        {"RGB565", rgb565, true},
        {"RGB24", VideoType(MEDIASUBTYPE_RGB24, 24), true},
        {"RGB24 1920 x 1080", VideoType(MEDIASUBTYPE_RGB24, 24, 1920, 1080), true},
        {"RGB32", VideoType(MEDIASUBTYPE_RGB32, 32), true},
        {"RGB32 of any size, variable samples",
         WithHeader(VideoType(MEDIASUBTYPE_RGB32, 32, 3, 1),
                    [](CMediaType& m) { m.SetVariableSize(); }),
         true},
        {"ARGB32", VideoType(MEDIASUBTYPE_ARGB32, 32), false},
        {"RGB8", VideoType(MEDIASUBTYPE_RGB8, 8), false},
        {"YUY2", VideoType(MEDIASUBTYPE_YUY2, 16), false},
        {"I420", VideoType(MEDIASUBTYPE_I420, 12), false},
        {"FORMAT_VideoInfo2",
         WithHeader(VideoType(MEDIASUBTYPE_RGB24, 24),
                    [](CMediaType& m) {
                        // The block grows together with the format type, so the refusal cannot be
                        // put down to a block that is too short.
                        m.SetFormatType(&FORMAT_VideoInfo2);
                        m.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER2));
                    }),
         false},
        {"40-byte format block",
         WithHeader(VideoType(MEDIASUBTYPE_RGB24, 24),
                    [](CMediaType& m) { m.ReallocFormatBuffer(sizeof(BITMAPINFOHEADER)); }),
         false},
        {"87-byte format block",
         WithHeader(VideoType(MEDIASUBTYPE_RGB24, 24),
                    [](CMediaType& m) { m.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1); }),
         false},
        {"no format block",
         WithHeader(VideoType(MEDIASUBTYPE_RGB24, 24),
                    [](CMediaType& m) { m.ResetFormatBuffer(); }),
         false},
        {"format length without a block",
         WithHeader(VideoType(MEDIASUBTYPE_RGB24, 24),
                    [](CMediaType& m) {
                        // Leaves a plausible length with a null block pointer. A rule that looked
                        // at cbFormat alone would accept this type and then read through the null
                        // pointer.
                        m.ResetFormatBuffer();
                        m.cbFormat = sizeof(VIDEOINFOHEADER);
                    }),
         false},
        {"audio",
         WithHeader(VideoType(MEDIASUBTYPE_RGB24, 24),
                    [](CMediaType& m) { m.SetType(&MEDIATYPE_Audio); }),
         false},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh chain for each case, so no connection or remembered type carries over.
        // Build(false) leaves the pins unconnected, which lets the test query them first and then
        // connect step by step.
        DropperChain chain(module);
        chain.source->stream->offered = c.type;
        ASSERT_EQ(chain.Build(false), S_OK);
        IPin* in = chain.DropperPin(PINDIR_INPUT);
        IPin* out = chain.DropperPin(PINDIR_OUTPUT);
        EXPECT_EQ(in->QueryAccept(&c.type), c.accepted ? S_OK : S_FALSE);
        EXPECT_EQ(out->QueryAccept(&c.type), c.accepted ? S_OK : S_FALSE)
            << "the output applies the same rule";
        HRESULT hr = chain.ConnectSource(&c.type);
        // Checks success or failure without naming a code, as the table covers types that are
        // refused for different reasons.
        EXPECT_EQ(SUCCEEDED(hr), c.accepted) << std::hex << hr;
        if (c.accepted) {
            EXPECT_EQ(chain.ConnectGrabber(), S_OK);
            AM_MEDIA_TYPE mt;
            ASSERT_EQ(out->ConnectionMediaType(&mt), S_OK);
            EXPECT_TRUE(*static_cast<CMediaType*>(&mt) == c.type) << "the type passes unchanged";
            // ConnectionMediaType returns a copy with its own format block, which the caller
            // frees.
            FreeMediaType(mt);
        } else {
            EXPECT_FALSE(chain.source->stream->IsConnected());
        }
    }
}

TEST(DropperMediaTypes, HeaderWithEightBitsFailsAtSetMediaType) {
    DropperModule module;
    ASSERT_TRUE(module.Loaded());
    DropperChain chain(module);
    // The subtype says RGB24 while the header says 8 bits, which is how a type can pass the first
    // test and fail the second.
    CMediaType eightBits = VideoType(MEDIASUBTYPE_RGB24, 8);
    chain.source->stream->offered = eightBits;
    ASSERT_EQ(chain.Build(false), S_OK);
    // The type rule passes it; the input's bit-count test refuses it, with its own code.
    EXPECT_EQ(chain.DropperPin(PINDIR_INPUT)->QueryAccept(&eightBits), S_OK);
    EXPECT_EQ(chain.ConnectSource(&eightBits), E_FAIL);
    EXPECT_FALSE(chain.source->stream->IsConnected());
    IPin* peer = nullptr;
    // A refusal this late in the connection must leave both ends unconnected, so the dropper's
    // input is checked as well as the source.
    EXPECT_EQ(chain.DropperPin(PINDIR_INPUT)->ConnectedTo(&peer), VFW_E_NOT_CONNECTED);
}

TEST_F(DropperGraph, DefaultPassesEveryTenthSample) {
    // Delivers numbers 0 to 34. The tenth sample is number 9, and counting starts again after each
    // one that passes, giving 19 and 29; the last five are withheld.
    ASSERT_EQ(chain->RunUntil(35), S_OK);
    EXPECT_EQ(Passed(), (std::vector<LONG>{9, 19, 29}));
}

TEST_F(DropperGraph, IntervalOfOneOrBelowPassesEverySample) {
    for (LONG n : {1, 0, -3}) {
        SCOPED_TRACE(n);
        ASSERT_EQ(chain->interval->SetFrameInterval(n), S_OK);
        // The recorder keeps its samples across the three rounds, so each round compares just the
        // part added after this point. Numbering continues too, from the source's next number.
        size_t before = chain->recorder.Count();
        LONG from = chain->source->stream->next;
        ASSERT_EQ(chain->RunUntil(from + 6), S_OK);
        auto got = chain->recorder.Numbers();
        ASSERT_EQ(got.size(), before + 6);
        for (LONG i = 0; i < 6; ++i) EXPECT_EQ(got[before + i], from + i);
    }
}

TEST_F(DropperGraph, CountCarriesAcrossStopAndRun) {
    ASSERT_EQ(chain->RunUntil(25), S_OK);  // passes 9 and 19; the count stands at 5
    ASSERT_EQ(chain->RunUntil(37), S_OK);  // 5 more reach 10 at number 29
    // If the count restarted with the second run, the tenth sample from number 25 would be 34, and
    // 29 would be missing.
    EXPECT_EQ(Passed(), (std::vector<LONG>{9, 19, 29}));
}

TEST_F(DropperGraph, LoweringBelowTheCountPassesTheNextSample) {
    ASSERT_EQ(chain->RunUntil(7), S_OK);  // count 7, nothing passed yet
    EXPECT_TRUE(Passed().empty());
    ASSERT_EQ(chain->interval->SetFrameInterval(5), S_OK);
    ASSERT_EQ(chain->RunUntil(13), S_OK);  // number 7 passes, counting restarts from it
    // Number 7 raises the count to 8, already past 5, so the test has to be "at least" and not
    // "equal". Five more samples, 8 to 12, then let 12 through.
    EXPECT_EQ(Passed(), (std::vector<LONG>{7, 12}));
}

TEST_F(DropperGraph, RaisingTheIntervalLetsTheCountRunOn) {
    ASSERT_EQ(chain->RunUntil(7), S_OK);
    ASSERT_EQ(chain->interval->SetFrameInterval(20), S_OK);
    ASSERT_EQ(chain->RunUntil(45), S_OK);
    // The count of 7 is kept, so it reaches 20 at number 19 and not at 26. The next twenty end at
    // 39.
    EXPECT_EQ(Passed(), (std::vector<LONG>{19, 39}));
}

TEST_F(DropperGraph, ForwardedSamplesAreUnchanged) {
    ASSERT_EQ(chain->interval->SetFrameInterval(3), S_OK);
    ASSERT_EQ(chain->RunUntil(30), S_OK);
    auto got = chain->recorder.Snapshot();
    ASSERT_EQ(got.size(), 10u);
    std::vector<IMediaSample*> filled;
    {
        // The source's streaming thread fills this list, so it is copied under its mutex and
        // compared afterwards without the lock.
        std::lock_guard<std::mutex> lock(chain->source->stream->filledMutex);
        filled = chain->source->stream->filled;
    }
    for (const auto& g : got) {
        SCOPED_TRACE(g.number);
        // With an interval of 3 the numbers 2, 5, 8 and so on up to 29 pass, ten out of thirty.
        // Each sample spans 100 units from its number times 100, so number 5 runs from 500 to 600.
        EXPECT_EQ(g.number % 3, 2);
        EXPECT_EQ(g.sample, filled[g.number]) << "the very sample the source delivered";
        EXPECT_EQ(g.timeResult, S_OK);
        EXPECT_EQ(g.start, REFERENCE_TIME(g.number) * 100);
        EXPECT_EQ(g.end, REFERENCE_TIME(g.number) * 100 + 100);
        EXPECT_TRUE(g.syncPoint);
        EXPECT_TRUE(g.bytesIntact);
        EXPECT_EQ(g.length, tstest::kFrameBytes);
    }
}

TEST_F(DropperGraph, QualityChangeOncePerPause) {
    ASSERT_EQ(chain->RunUntil(30), S_OK);
    // Of the 30 samples 27 are withheld, yet the event comes once, at the first of them.
    EXPECT_EQ(chain->EventCount(EC_QUALITY_CHANGE), 1) << "once, not once per withheld sample";
    for (const auto& e : chain->seen) {
        if (e.code != EC_QUALITY_CHANGE) continue;
        EXPECT_EQ(e.p1, 0);
        EXPECT_EQ(e.p2, 0);
    }
    ASSERT_EQ(chain->RunUntil(60), S_OK);
    EXPECT_EQ(chain->EventCount(EC_QUALITY_CHANGE), 2) << "stop -> run pauses again";

    // Running -> paused -> running without a stop: the pause counts, the run does not.
    chain->source->stream->endAt = -1;
    ASSERT_EQ(chain->control->Run(), S_OK);
    // Three more passed samples at an interval of 10 mean that many were withheld in between, so
    // an extra event would have shown up by now.
    ASSERT_TRUE(chain->recorder.WaitFor(chain->recorder.Count() + 3));
    EXPECT_EQ(chain->EventCount(EC_QUALITY_CHANGE), 3);
    // Pausing re-arms the event even without a stop, and samples go on flowing while paused, so
    // the fourth event appears before the graph runs again.
    ASSERT_EQ(chain->control->Pause(), S_OK);
    ASSERT_TRUE(chain->recorder.WaitFor(chain->recorder.Count() + 3));
    EXPECT_EQ(chain->EventCount(EC_QUALITY_CHANGE), 4);
    ASSERT_EQ(chain->control->Run(), S_OK);
    ASSERT_TRUE(chain->recorder.WaitFor(chain->recorder.Count() + 3));
    EXPECT_EQ(chain->EventCount(EC_QUALITY_CHANGE), 4);
    ASSERT_EQ(chain->control->Stop(), S_OK);
}

TEST_F(DropperGraph, ManyStateChangesNeitherLeakNorHang) {
    // Taken while the chain is alive, so the comparison at the end looks for growth over the
    // cycles and not for zero.
    LONG objectsBefore = CBaseObject::ObjectsActive();
    chain->source->stream->endAt = -1;
    ASSERT_EQ(chain->interval->SetFrameInterval(2), S_OK);
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(chain->control->Pause(), S_OK) << "cycle " << i;
        ASSERT_EQ(chain->control->Run(), S_OK) << "cycle " << i;
        // Every 25th cycle waits for samples to get through; the others stop at once, which
        // catches the streaming thread while it is still starting.
        if (i % 25 == 0) {
            ASSERT_TRUE(chain->recorder.WaitFor(chain->recorder.Count() + 2)) << "cycle " << i;
        }
        ASSERT_EQ(chain->control->Stop(), S_OK) << "cycle " << i;
    }
    // One thread per cycle: going from paused to running must keep the thread that Pause created.
    EXPECT_EQ(chain->source->stream->threadCreates.load(), 200);
    EXPECT_EQ(chain->source->stream->threadDestroys.load(), 200);
    EXPECT_FALSE(chain->source->stream->ThreadExists());
    EXPECT_EQ(CBaseObject::ObjectsActive(), objectsBefore) << "source side: nothing left over";
    // The chain holds the dropper's objects, so it has to go before the module can report that it
    // may be unloaded.
    chain.reset();
    EXPECT_EQ(module.CanUnloadNow(), S_OK) << "dropper side: every object gone";
}

}  // namespace
