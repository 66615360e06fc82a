// The smart tee and the capture graph builder of the runtime, with the base classes' counter
// source and sinks: the capture output passes the very samples on, the preview output the same
// buffers without times and holding them; RenderStream's refusals and its plain connection.
#include <gtest/gtest.h>
#include <tsbase/streams.h>
#include <tsdshow/dshow.h>

#include <chrono>
#include <thread>

#include "test_filters.h"

namespace {

// A base-class filter made here and held by one reference; the destructor checks it is the last.
template <typename T>
struct Held {
    Held() {
        HRESULT hr = S_OK;
        p = new T(&hr);
        EXPECT_EQ(hr, S_OK);
        p->NonDelegatingAddRef();
    }
    ~Held() { EXPECT_EQ(p->NonDelegatingRelease(), 0u); }
    T* operator->() const { return p; }
    IBaseFilter* Filter() const { return p; }
    T* p;
};

class CaptureBuilderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TsRegisterDirectShowClasses();
        ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_IGraphBuilder, graph.AsVoidOut()),
                  S_OK);
        ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_SmartTee, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                   tee.AsVoidOut()),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_ICaptureGraphBuilder2, builder.AsVoidOut()),
                  S_OK);
    }
    void TearDown() override {
        control->Stop();
        for (IBaseFilter* f :
             {static_cast<IBaseFilter*>(source.p), static_cast<IBaseFilter*>(capture.p),
              static_cast<IBaseFilter*>(preview.p), tee.Get()})
            graph->RemoveFilter(f);
        capture->pin->ReleaseHeld();
        preview->pin->ReleaseHeld();
    }

    IPin* TeePin(const char16_t* name) {
        ComPtr<IPin> pin;
        tee->FindPin(name, pin.ReleaseAndGetAddressOf());
        return pin.Get();  // the tee keeps it alive
    }
    // source -> tee, its outputs to the two sinks.
    void BuildTee() {
        ASSERT_EQ(graph->AddFilter(source.p, u"Source"), S_OK);
        ASSERT_EQ(graph->AddFilter(tee.Get(), u"Tee"), S_OK);
        ASSERT_EQ(graph->AddFilter(capture.p, u"Capture sink"), S_OK);
        ASSERT_EQ(graph->AddFilter(preview.p, u"Preview sink"), S_OK);
        EXPECT_EQ(graph->Connect(TeePin(u"Capture"), capture->pin), VFW_E_NOT_CONNECTED)
            << "an output has no type before the input is connected";
        ASSERT_EQ(graph->Connect(source->stream, TeePin(u"Input")), S_OK);
        ASSERT_EQ(graph->Connect(TeePin(u"Capture"), capture->pin), S_OK);
        ASSERT_EQ(graph->Connect(TeePin(u"Preview"), preview->pin), S_OK);
    }

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> tee;
    ComPtr<ICaptureGraphBuilder2> builder;
    Held<tstest::CounterSource> source;
    Held<tstest::Sink> capture;
    Held<tstest::Sink> preview;
};

TEST_F(CaptureBuilderTest, TeePassesCaptureSamplesAsTheyCameAndPreviewsWithoutTimes) {
    source->stream->buffers = 3;
    BuildTee();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(capture->pin->WaitFor(20));
    ASSERT_TRUE(preview->pin->WaitFor(20));
    ASSERT_EQ(control->Stop(), S_OK);

    const auto caught = capture->pin->Snapshot();
    const auto previewed = preview->pin->Snapshot();
    std::vector<IMediaSample*> filled;
    {
        std::lock_guard<std::mutex> lock(source->stream->filledMutex);
        filled = source->stream->filled;
    }
    for (size_t i = 0; i < 20; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(caught[i].number, LONG(i));
        EXPECT_EQ(caught[i].sample, filled[i]) << "the very sample";
        EXPECT_EQ(caught[i].timeResult, S_OK);
        EXPECT_EQ(caught[i].start, REFERENCE_TIME(i) * 100);
        EXPECT_EQ(previewed[i].number, LONG(i));
        EXPECT_EQ(previewed[i].buffer, caught[i].buffer) << "the same buffer";
        EXPECT_NE(previewed[i].sample, caught[i].sample);
        EXPECT_EQ(previewed[i].timeResult, VFW_E_SAMPLE_TIME_NOT_SET);
        EXPECT_TRUE(previewed[i].bytesIntact);
    }
}

// A preview downstream that keeps its samples (as a renderer keeps the last picture) keeps the
// source's buffers with them: with one buffer the capture stream stands after one sample.
// Stopping ends it all the same.
TEST_F(CaptureBuilderTest, KeptPreviewSamplesKeepTheSourcesBuffers) {
    preview->pin->holdSamples = true;
    source->stream->buffers = 1;
    BuildTee();
    ASSERT_EQ(control->Run(), S_OK);
    ASSERT_TRUE(capture->pin->WaitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(capture->pin->Snapshot().size(), 1u);
    ASSERT_EQ(control->Stop(), S_OK);
    preview->pin->ReleaseHeld();
}

TEST_F(CaptureBuilderTest, RenderStreamRefusals) {
    Held<tstest::Sink> sink;
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, source.Filter(), nullptr, sink.p),
              E_UNEXPECTED)
        << "no graph yet";
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    EXPECT_EQ(builder->SetFiltergraph(graph.Get()), E_UNEXPECTED) << "once";
    ComPtr<IGraphBuilder> same;
    ASSERT_EQ(builder->GetFiltergraph(same.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(same.Get(), graph.Get());

    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, nullptr, nullptr, sink.p), E_POINTER);
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, source.Filter(), nullptr, sink.p),
              VFW_E_NOT_IN_GRAPH);
    ASSERT_EQ(graph->AddFilter(source.p, u"Source"), S_OK);
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, source.Filter(), nullptr, sink.p),
              VFW_E_NOT_IN_GRAPH)
        << "the renderer is not in the graph";
    ASSERT_EQ(graph->AddFilter(sink.p, u"Sink"), S_OK);
    // The counter source's pin has no category: neither capture nor preview.
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, source.Filter(),
                                    nullptr, sink.p),
              E_FAIL);
    EXPECT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Audio, source.Filter(), nullptr, sink.p),
              E_FAIL);

    // No category: the source's free output, straight to the renderer.
    ASSERT_EQ(builder->RenderStream(nullptr, &MEDIATYPE_Video, source.Filter(), nullptr, sink.p),
              S_OK);
    ComPtr<IPin> peer;
    ASSERT_EQ(source->stream->ConnectedTo(peer.ReleaseAndGetAddressOf()), S_OK);
    EXPECT_EQ(peer.Get(), static_cast<IPin*>(sink->pin));
    EXPECT_EQ(builder->RenderStream(nullptr, nullptr, source.Filter(), nullptr, sink.p), E_FAIL)
        << "the pin is taken";
    IPin* found = nullptr;
    EXPECT_EQ(builder->FindPin(source.Filter(), PINDIR_OUTPUT, nullptr, &MEDIATYPE_Video, FALSE, 0,
                               &found),
              S_OK);
    EXPECT_EQ(found, static_cast<IPin*>(source->stream));
    if (found) found->Release();
    EXPECT_EQ(builder->FindPin(source.Filter(), PINDIR_OUTPUT, nullptr, nullptr, TRUE, 0, &found),
              E_FAIL);
    graph->RemoveFilter(sink.p);
}

}  // namespace
