// CTransInPlaceFilter between the counter source and the sink: pins, one type on both sides,
// the very sample delivered, withheld samples and EC_QUALITY_CHANGE once per pause, copies for
// read-only samples.
#include <gtest/gtest.h>
#include <tsbase/streams.h>

#include <cstring>

#include "test_filters.h"

namespace {

using tstest::CounterSource;
using tstest::Sink;

// Withholds the samples with odd numbers; accepts RGB32 video only.
class OddWithholder : public CTransInPlaceFilter {
  public:
    OddWithholder(HRESULT* phr, bool modifies)
        : CTransInPlaceFilter(NAME("odd withholder"), nullptr, CLSID_NULL, phr, modifies) {}
    HRESULT CheckInputType(const CMediaType* mt) override {
        return *mt->Subtype() == MEDIASUBTYPE_RGB32 ? S_OK : E_FAIL;
    }
    HRESULT Transform(IMediaSample* sample) override {
        BYTE* p = nullptr;
        sample->GetPointer(&p);
        LONG n;
        std::memcpy(&n, p, sizeof n);
        return (n % 2) ? S_FALSE : S_OK;
    }
};

struct InPlace : ::testing::Test {
    void Make(bool modifies) {
        HRESULT hr = S_OK;
        source = new CounterSource(&hr);
        filter = new OddWithholder(&hr, modifies);
        sink = new Sink(&hr);
        ASSERT_EQ(hr, S_OK);
        for (CBaseFilter* f : {static_cast<CBaseFilter*>(source), static_cast<CBaseFilter*>(filter),
                               static_cast<CBaseFilter*>(sink)}) {
            f->NonDelegatingAddRef();
            graph.AddFilter(f, nullptr);
        }
    }
    void TearDown() override {
        if (!source) return;
        graph.Stop();
        for (CBaseFilter* f : {static_cast<CBaseFilter*>(source), static_cast<CBaseFilter*>(filter),
                               static_cast<CBaseFilter*>(sink)}) {
            graph.RemoveFilter(f);
            f->NonDelegatingRelease();
        }
    }
    IPin* In() { return tstest::PinOf(filter, PINDIR_INPUT); }
    IPin* Out() { return tstest::PinOf(filter, PINDIR_OUTPUT); }
    HRESULT ConnectAll() {
        HRESULT hr = source->stream->Connect(In(), nullptr);
        if (FAILED(hr)) return hr;
        return Out()->Connect(sink->pin, nullptr);
    }
    HRESULT Run() { return graph.Run(); }
    HRESULT Pause() { return graph.Pause(); }
    HRESULT Stop() { return graph.Stop(); }

    tstest::TestGraph graph;
    CounterSource* source = nullptr;
    OddWithholder* filter = nullptr;
    Sink* sink = nullptr;
};

TEST_F(InPlace, PinsAreInputAndOutput) {
    Make(true);
    EXPECT_EQ(filter->GetPinCount(), 2);
    ComPtr<IPin> pin;
    ASSERT_EQ(filter->FindPin(u"Input", pin.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(pin.Get(), In());
    ASSERT_EQ(filter->FindPin(u"Output", pin.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(pin.Get(), Out());
    PIN_DIRECTION dir;
    In()->QueryDirection(&dir);
    EXPECT_EQ(dir, PINDIR_INPUT);
}

TEST_F(InPlace, BothPinsCarryTheSameType) {
    Make(true);
    // With nothing upstream the output has no type to offer.
    EXPECT_TRUE(FAILED(Out()->Connect(sink->pin, nullptr)));
    ASSERT_EQ(ConnectAll(), S_OK);
    EXPECT_TRUE(sink->pin->CurrentMediaType() == source->stream->CurrentMediaType());
    // Another type the filter itself would take is refused on the output, since upstream
    // does not produce it.
    CMediaType wider = tstest::VideoType(MEDIASUBTYPE_RGB32, 32, 8, 8);
    EXPECT_EQ(Out()->QueryAccept(&wider), S_FALSE);
    CMediaType rgb24 = tstest::VideoType(MEDIASUBTYPE_RGB24, 24);
    EXPECT_EQ(In()->QueryAccept(&rgb24), S_FALSE);
}

TEST_F(InPlace, DeliversTheVerySampleItReceived) {
    Make(true);
    ASSERT_EQ(ConnectAll(), S_OK);
    ComPtr<IMemAllocator> upstream, downstream;
    sink->pin->GetAllocator(downstream.ReleaseAndGetAddressOf());
    EXPECT_EQ(source->stream->Allocator(), downstream.Get()) << "one allocator for the chain";
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(20));
    ASSERT_EQ(Stop(), S_OK);
    auto got = sink->pin->Snapshot();
    std::vector<IMediaSample*> filled;
    {
        std::lock_guard<std::mutex> lock(source->stream->filledMutex);
        filled = source->stream->filled;
    }
    for (const auto& r : got) {
        EXPECT_EQ(r.number % 2, 0) << "odd samples are withheld";
        ASSERT_LT(size_t(r.number), filled.size());
        EXPECT_EQ(r.sample, filled[r.number]) << "sample " << r.number;
        EXPECT_TRUE(r.bytesIntact);
        EXPECT_EQ(r.start, REFERENCE_TIME(r.number) * 100);
    }
}

TEST_F(InPlace, QualityChangeOncePerPause) {
    Make(true);
    ASSERT_EQ(ConnectAll(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(20));
    EXPECT_EQ(graph.Count(EC_QUALITY_CHANGE), 1);
    for (auto& e : graph.Events()) {
        if (e.code != EC_QUALITY_CHANGE) continue;
        EXPECT_EQ(e.p1, 0);
        EXPECT_EQ(e.p2, 0);
    }
    // Running -> paused: samples go on flowing, and the next withheld one reports again.
    ASSERT_EQ(Pause(), S_OK);
    size_t seen = sink->pin->Snapshot().size();
    ASSERT_TRUE(sink->pin->WaitFor(seen + 20));
    EXPECT_EQ(graph.Count(EC_QUALITY_CHANGE), 2);
    // Paused -> running is no pause.
    ASSERT_EQ(Run(), S_OK);
    seen = sink->pin->Snapshot().size();
    ASSERT_TRUE(sink->pin->WaitFor(seen + 20));
    EXPECT_EQ(graph.Count(EC_QUALITY_CHANGE), 2);
    ASSERT_EQ(Stop(), S_OK);
    ASSERT_EQ(Run(), S_OK);
    seen = sink->pin->Snapshot().size();
    ASSERT_TRUE(sink->pin->WaitFor(seen + 20));
    EXPECT_EQ(graph.Count(EC_QUALITY_CHANGE), 3);
}

TEST_F(InPlace, ReadOnlySamplesAreCopiedWhenTheFilterModifiesData) {
    Make(true);
    source->stream->readOnlySamples = true;
    ASSERT_EQ(ConnectAll(), S_OK);
    EXPECT_TRUE(filter->UsingDifferentAllocators());
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(10));
    ASSERT_EQ(Stop(), S_OK);
    std::vector<IMediaSample*> filled;
    {
        std::lock_guard<std::mutex> lock(source->stream->filledMutex);
        filled = source->stream->filled;
    }
    for (const auto& r : sink->pin->Snapshot()) {
        EXPECT_NE(r.sample, filled[r.number]) << "a writable copy, not the source's sample";
        EXPECT_TRUE(r.bytesIntact);
        EXPECT_EQ(r.start, REFERENCE_TIME(r.number) * 100);
        EXPECT_EQ(r.end, REFERENCE_TIME(r.number) * 100 + 100);
        EXPECT_TRUE(r.syncPoint);
    }
}

TEST_F(InPlace, ReadOnlySamplesPassWhenTheFilterOnlyReads) {
    Make(false);
    source->stream->readOnlySamples = true;
    ASSERT_EQ(ConnectAll(), S_OK);
    EXPECT_FALSE(filter->UsingDifferentAllocators());
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(5));
    ASSERT_EQ(Stop(), S_OK);
    EXPECT_TRUE(sink->pin->IsReadOnly()) << "downstream learns the samples are read-only";
}

TEST_F(InPlace, OutputConnectedFirstSharesTheDownstreamAllocator) {
    Make(true);
    // Output first: the input has no type yet, so the output offers none; give it one.
    CMediaType mt = tstest::VideoType();
    ASSERT_EQ(Out()->Connect(sink->pin, &mt), S_OK);
    ASSERT_EQ(source->stream->Connect(In(), nullptr), S_OK);
    ComPtr<IMemAllocator> downstream;
    sink->pin->GetAllocator(downstream.ReleaseAndGetAddressOf());
    EXPECT_EQ(source->stream->Allocator(), downstream.Get());
    EXPECT_FALSE(filter->UsingDifferentAllocators());
    ASSERT_EQ(Run(), S_OK);
    ASSERT_TRUE(sink->pin->WaitFor(5));
}

}  // namespace
