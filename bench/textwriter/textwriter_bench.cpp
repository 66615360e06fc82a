// Per-frame cost of the text overlay in a graph: 320x240 frames from a pattern source through
// the overlay to a sample grabber, with no label (the graph's own cost), the default label,
// a visible red label, and a 200-character label that runs off the frame.
#include <benchmark/benchmark.h>

#include <string>

#include "textwriter_test_support.h"

namespace {

constexpr LONG kFramesPerRun = 200;

enum Label { kNone, kDefault, kRed, kLong };

void BM_OverlayFrames(benchmark::State& state, const GUID& subtype, Label label) {
    tstest::TextWriterModule module;
    tstest::OverlayChain chain(module, tstest::FrameType(subtype, 320, 240));
    chain.frames.keep = false;
    if (!module.Loaded() || FAILED(chain.Build())) {
        state.SkipWithError("graph not built");
        return;
    }
    const std::u16string longText(200, u'W');
    switch (label) {
        case kNone:
            chain.text->ClearText();
            break;
        case kDefault:
            break;
        case kRed:
            chain.text->SetText(u"Camera 1 - 2026-12-22 19:20:00", 10, 10, 0xFFFF0000);
            break;
        case kLong:
            chain.text->SetText(longText.c_str(), 10, 10, 0xFFFF0000);
            break;
    }
    for (auto _ : state) chain.Run(kFramesPerRun);
    if (!chain.frames.WaitFor(size_t(state.iterations()) * kFramesPerRun)) {
        state.SkipWithError("frames missing");
    }
    state.SetItemsProcessed(state.iterations() * kFramesPerRun);
}

BENCHMARK_CAPTURE(BM_OverlayFrames, rgb24_no_label, MEDIASUBTYPE_RGB24, kNone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OverlayFrames, rgb24_default_label, MEDIASUBTYPE_RGB24, kDefault)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OverlayFrames, rgb24_red_label, MEDIASUBTYPE_RGB24, kRed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OverlayFrames, rgb24_long_label, MEDIASUBTYPE_RGB24, kLong)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OverlayFrames, rgb32_no_label, MEDIASUBTYPE_RGB32, kNone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_OverlayFrames, rgb32_red_label, MEDIASUBTYPE_RGB32, kRed)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
