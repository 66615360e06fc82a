// The text overlay in a graph of the runtime, checked by its pixels: the default label, red
// glyphs on the box, no box, no text, an empty text, a missing font, clipping at the frame's
// edges, short buffers, all four RGB layouts upright, and setters while frames flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "textwriter_test_support.h"

namespace {

using tstest::CoveredPixels;
using tstest::FrameType;
using tstest::MeasureLabel;
using tstest::OverlayChain;
using tstest::Picture;
using tstest::PixelBox;

constexpr BYTE kFill = 0x80;
constexpr LONG kWidth = 160;
constexpr LONG kHeight = 120;

const BITMAPINFOHEADER& HeaderOf(const CMediaType& mt) {
    return *HEADER(mt.Format());
}

bool Inside(const PixelBox& b, LONG x, LONG y) {
    return x >= b.left && x < b.right && y >= b.top && y < b.bottom;
}

DWORD R(DWORD c) {
    return (c >> 16) & 0xFF;
}
DWORD G(DWORD c) {
    return (c >> 8) & 0xFF;
}
DWORD B(DWORD c) {
    return c & 0xFF;
}

// The pristine pixel of the pattern source in the frame's layout.
uint32_t FillRaw(const BITMAPINFOHEADER& h) {
    uint32_t v = 0;
    std::memset(&v, kFill, h.biBitCount / 8);
    return v;
}

// Checks one frame: pixels outside box are untouched, pixels inside pass inBox.
void ExpectLabel(const CMediaType& mt, const std::vector<BYTE>& frame, const PixelBox& box,
                 const std::function<bool(DWORD)>& inBox, const char* what) {
    Picture pic(HeaderOf(mt), frame);
    const uint32_t fill = FillRaw(HeaderOf(mt));
    int outsideChanged = 0, insideWrong = 0;
    for (LONG y = 0; y < pic.Height(); ++y) {
        for (LONG x = 0; x < pic.Width(); ++x) {
            if (Inside(box, x, y)) {
                insideWrong += !inBox(pic.At(x, y));
            } else {
                outsideChanged += pic.Raw(x, y) != fill;
            }
        }
    }
    EXPECT_EQ(outsideChanged, 0) << what << ": pixels changed outside the box";
    EXPECT_EQ(insideWrong, 0) << what << ": pixels inside the box";
}

bool Untouched(const std::vector<BYTE>& frame) {
    for (BYTE b : frame) {
        if (b != kFill) return false;
    }
    return !frame.empty();
}

struct OverlayGraph : ::testing::Test {
    void Build(const CMediaType& mt, LONG cbBuffer = 0) {
        ASSERT_TRUE(module.Loaded());
        type = mt;
        chain = std::make_unique<OverlayChain>(module, mt);
        chain->source->stream->fill = kFill;
        chain->source->stream->cbBuffer = cbBuffer;
        ASSERT_EQ(chain->Build(), S_OK);
    }
    void SetUp() override { Build(FrameType(MEDIASUBTYPE_RGB24, kWidth, kHeight)); }
    void TearDown() override { chain.reset(); }
    ITextAdditor* Text() { return chain->text.Get(); }

    tstest::TextWriterModule module;
    CMediaType type;
    std::unique_ptr<OverlayChain> chain;
};

TEST_F(OverlayGraph, DefaultsGiveAnOpaqueBlackBoxWithInvisibleGlyphs) {
    const PixelBox box = CoveredPixels(MeasureLabel(u"CAM", u"Arial", 12, 1, 25, 25));
    EXPECT_EQ(box.left, 25);
    EXPECT_EQ(box.top, 25);
    EXPECT_GT(box.right - box.left, 25);
    EXPECT_GT(box.bottom - box.top, 12);
    auto frames = chain->Run(3);
    ASSERT_EQ(frames.size(), 3u);
    for (const auto& f : frames) {
        ExpectLabel(
            type, f, box, [](DWORD c) { return c == 0; }, "defaults");
    }
}

TEST_F(OverlayGraph, NullStringsAreRefusedAndChangeNothing) {
    EXPECT_EQ(Text()->SetText(nullptr, 0, 0, 0xFFFFFFFF), E_POINTER);
    EXPECT_EQ(Text()->SetFont(nullptr, 40, 0), E_POINTER);
    const PixelBox box = CoveredPixels(MeasureLabel(u"CAM", u"Arial", 12, 1, 25, 25));
    auto frames = chain->Run(1);
    ASSERT_EQ(frames.size(), 1u);
    ExpectLabel(
        type, frames[0], box, [](DWORD c) { return c == 0; }, "after null strings");
}

TEST_F(OverlayGraph, OpaqueTextColourShowsRedGlyphsOnTheBox) {
    ASSERT_EQ(Text()->SetText(u"CAM", 25, 25, 0xFFFF0000), S_OK);
    const PixelBox box = CoveredPixels(MeasureLabel(u"CAM", u"Arial", 12, 1, 25, 25));
    auto frames = chain->Run(1);
    ASSERT_EQ(frames.size(), 1u);
    // Red blended over black leaves green and blue at 0.
    ExpectLabel(
        type, frames[0], box, [](DWORD c) { return G(c) == 0 && B(c) == 0; }, "red");
    Picture pic(HeaderOf(type), frames[0]);
    int red = 0;
    for (LONG y = box.top; y < box.bottom; ++y) {
        for (LONG x = box.left; x < box.right; ++x) red += pic.At(x, y) == 0xFF0000;
    }
    EXPECT_GT(red, 20) << "fully covered glyph pixels";
}

TEST_F(OverlayGraph, TransparentBackgroundDrawsTextWithoutABox) {
    ASSERT_EQ(Text()->SetBackgroundColor(0x00000000), S_OK);
    ASSERT_EQ(Text()->SetText(u"CAM", 25, 25, 0xFFFF0000), S_OK);
    const PixelBox box = CoveredPixels(MeasureLabel(u"CAM", u"Arial", 12, 1, 25, 25));
    auto frames = chain->Run(1);
    ASSERT_EQ(frames.size(), 1u);
    // Inside the box: the grey fill, or red blended over it; never the black of a box.
    ExpectLabel(
        type, frames[0], box,
        [](DWORD c) { return c == 0x808080 || (G(c) == B(c) && R(c) > G(c)); }, "no box");
    EXPECT_FALSE(Untouched(frames[0])) << "the glyphs are drawn";
}

TEST_F(OverlayGraph, ClearTextPassesFramesUntouchedUntilTheNextText) {
    ASSERT_EQ(Text()->SetFont(u"Arial", 20, 0), S_OK);
    ASSERT_EQ(Text()->SetBackgroundColor(0xFFFFFFFF), S_OK);
    ASSERT_EQ(Text()->ClearText(), S_OK);
    auto frames = chain->Run(2);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) EXPECT_TRUE(Untouched(f));

    // Font and background colour were kept.
    ASSERT_EQ(Text()->SetText(u"Hi", 40, 30, 0x00000000), S_OK);
    frames = chain->Run(1);
    ASSERT_EQ(frames.size(), 3u);
    const PixelBox box = CoveredPixels(MeasureLabel(u"Hi", u"Arial", 20, 0, 40, 30));
    ExpectLabel(
        type, frames[2], box, [](DWORD c) { return c == 0xFFFFFF; }, "text again");
}

// An empty text is a text: the drawing steps run (the missing font shows it), and the frame
// gets the box the imaging layer measures for it.
TEST_F(OverlayGraph, EmptyTextStillRunsTheDrawing) {
    ASSERT_EQ(Text()->SetText(u"", 25, 25, 0xFFFF0000), S_OK);
    const PixelBox box = CoveredPixels(MeasureLabel(u"", u"Arial", 12, 1, 25, 25));
    auto frames = chain->Run(1);
    ASSERT_EQ(frames.size(), 1u);
    ExpectLabel(
        type, frames[0], box, [](DWORD c) { return c == 0; }, "empty text");

    ASSERT_EQ(Text()->SetFont(u"Tessaro No Such Family", 12, 1), S_OK);
    tstest::DebugCapture capture;
    chain->Run(1);
    const auto lines = capture.Lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Failed to draw text : "), 1);
}

TEST_F(OverlayGraph, MissingFontLeavesFramesUnchangedAndReportsEachFrame) {
    ASSERT_EQ(Text()->SetFont(u"Tessaro No Such Family", 12, 1), S_OK);
    ASSERT_EQ(Text()->SetText(u"CAM", 25, 25, 0xFFFF0000), S_OK);
    std::vector<std::string> lines;
    {
        tstest::DebugCapture capture;
        auto frames = chain->Run(3);
        ASSERT_EQ(frames.size(), 3u);
        for (const auto& f : frames) EXPECT_TRUE(Untouched(f));
        lines = capture.Lines();
    }
    int failures = 0;
    for (const auto& l : lines) failures += l == "Failed to draw text : CAM";
    EXPECT_EQ(failures, 3);

    // A text longer than the message buffer is cut, not written past it.
    const std::u16string longText(5000, u'x');
    ASSERT_EQ(Text()->SetText(longText.c_str(), 0, 0, 0xFFFF0000), S_OK);
    tstest::DebugCapture capture;
    chain->Run(1);
    bool seen = false;
    for (const auto& l : capture.Lines()) {
        if (l.rfind("Failed to draw text : xxx", 0) != 0) continue;
        seen = true;
        EXPECT_LT(l.size(), longText.size());
        EXPECT_EQ(l.find_first_not_of('x', 22), std::string::npos);
    }
    EXPECT_TRUE(seen);
}

TEST_F(OverlayGraph, ShortBuffersPassUntouched) {
    const LONG frameBytes = LONG(type.GetSampleSize());
    chain.reset();
    Build(FrameType(MEDIASUBTYPE_RGB24, kWidth, kHeight), frameBytes - kWidth * 3);
    auto frames = chain->Run(2);
    ASSERT_EQ(frames.size(), 2u);
    for (const auto& f : frames) {
        EXPECT_EQ(f.size(), size_t(frameBytes - kWidth * 3));
        EXPECT_TRUE(Untouched(f));
    }
}

// Labels at and beyond the frame's edges: what lies inside the frame is drawn, nothing else,
// and the bytes behind the frame in the sample's buffer stay as they were.
TEST_F(OverlayGraph, LabelsAreClippedToTheFrame) {
    const LONG frameBytes = LONG(type.GetSampleSize());
    const LONG guard = 4096;
    chain.reset();
    Build(FrameType(MEDIASUBTYPE_RGB24, kWidth, kHeight), frameBytes + guard);
    const std::u16string wide(400, u'W');
    struct Case {
        const char* name;
        std::u16string text;
        LONG x, y;
    };
    const Case cases[] = {
        {"negative X and Y", u"CAM", -12, -7},
        {"across the right and bottom edges", u"CAM", kWidth - 15, kHeight - 8},
        {"beyond the frame", u"CAM", kWidth + 5, 10},
        {"below the frame", u"CAM", 10, kHeight + 3},
        {"far outside", u"CAM", -100000, 100000},
        {"several hundred characters", wide, 25, 25},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        ASSERT_EQ(Text()->SetText(c.text.c_str(), c.x, c.y, 0xFFFF0000), S_OK);
        auto frames = chain->Run(1);
        ASSERT_EQ(frames.size(), ++n) << c.name;
        const auto& f = frames.back();
        PixelBox box =
            CoveredPixels(MeasureLabel(c.text.c_str(), u"Arial", 12, 1, float(c.x), float(c.y)));
        ExpectLabel(
            type, f, box, [](DWORD px) { return G(px) == 0 && B(px) == 0; }, c.name);
        bool guardIntact = true;
        for (size_t i = size_t(frameBytes); i < f.size(); ++i) guardIntact &= f[i] == kFill;
        EXPECT_TRUE(guardIntact) << c.name;
        if (c.text == wide) {
            // One line from X to the right edge.
            EXPECT_GT(box.right, kWidth);
            EXPECT_LT(box.bottom, 60);
            Picture pic(HeaderOf(type), f);
            EXPECT_NE(pic.Raw(kWidth - 1, box.top), FillRaw(HeaderOf(type)));
        }
    }
}

// Each RGB layout with bottom-up rows, at the camera's sizes too: the box's top-left corner at
// (X, Y) of the picture and the glyphs upright (the bars of "TTT" are in the upper half of the
// box).
TEST_F(OverlayGraph, EveryLayoutShowsTheLabelUprightAtItsPosition) {
    struct Case {
        const char* name;
        CMediaType type;
    };
    const Case cases[] = {
        {"RGB24", FrameType(MEDIASUBTYPE_RGB24, kWidth, kHeight)},
        {"RGB32", FrameType(MEDIASUBTYPE_RGB32, kWidth, kHeight)},
        {"RGB555", FrameType(MEDIASUBTYPE_RGB555, kWidth, kHeight)},
        {"RGB565 without masks", FrameType(MEDIASUBTYPE_RGB565, kWidth, kHeight)},
        {"RGB565 with masks", FrameType(MEDIASUBTYPE_RGB565, kWidth, kHeight, true)},
        {"odd width RGB24", FrameType(MEDIASUBTYPE_RGB24, 93, 61)},
        {"RGB24 1920 x 1080", FrameType(MEDIASUBTYPE_RGB24, 1920, 1080)},
        {"RGB32 1920 x 1080", FrameType(MEDIASUBTYPE_RGB32, 1920, 1080)},
    };
    const LONG x = 30, y = 20;
    const PixelBox box = CoveredPixels(MeasureLabel(u"TTT", u"Arial", 12, 1, x, y));
    for (const Case& c : cases) {
        chain.reset();
        Build(c.type);
        ASSERT_EQ(Text()->SetText(u"TTT", x, y, 0xFFFF0000), S_OK);
        auto frames = chain->Run(1);
        ASSERT_EQ(frames.size(), 1u) << c.name;
        ASSERT_EQ(box.left, x);
        ASSERT_EQ(box.top, y);
        ExpectLabel(
            c.type, frames[0], box, [](DWORD px) { return G(px) == 0 && B(px) == 0; }, c.name);
        Picture pic(HeaderOf(c.type), frames[0]);
        EXPECT_EQ(pic.At(x, y), 0u) << c.name << ": box corner";
        LONG bestRow = -1, bestCount = 0;
        for (LONG row = box.top; row < box.bottom; ++row) {
            LONG count = 0;
            for (LONG col = box.left; col < box.right; ++col) count += R(pic.At(col, row)) > 0xC0;
            if (count > bestCount) bestCount = count, bestRow = row;
        }
        EXPECT_GT(bestCount, 10) << c.name;
        EXPECT_LT(bestRow, (box.top + box.bottom) / 2) << c.name << ": bars at the top";
    }
}

// Setters from another thread while frames flow: each frame shows one whole label state.
TEST_F(OverlayGraph, SettersWhileStreamingNeverTearTheLabel) {
    chain.reset();
    Build(FrameType(MEDIASUBTYPE_RGB24, 320, 240));
    // State A: green "AAAA" at (10, 10); state B: blue "BB" at (150, 120); either font.
    auto bounds = [](const WCHAR* text, float x, float y) {
        PixelBox a = CoveredPixels(MeasureLabel(text, u"Arial", 12, 1, x, y));
        PixelBox b = CoveredPixels(MeasureLabel(text, u"Arial", 16, 0, x, y));
        return PixelBox{a.left, a.top, std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
    };
    const PixelBox boxA = bounds(u"AAAA", 10, 10), boxB = bounds(u"BB", 150, 120);
    const CMediaType mt = type;
    ASSERT_EQ(Text()->SetText(u"AAAA", 10, 10, 0xFF00FF00), S_OK);
    std::atomic<int> torn{0}, checked{0};
    chain->frames.keep = false;
    chain->frames.check = [&](const std::vector<BYTE>& frame) {
        Picture pic(HeaderOf(mt), frame);
        bool inA = true, inB = true, any = false;
        for (LONG y = 0; y < pic.Height(); ++y) {
            for (LONG x = 0; x < pic.Width(); ++x) {
                const DWORD c = pic.At(x, y);
                if (c == 0x808080) continue;
                any = true;
                // Green glyphs keep red and blue equal, blue glyphs red and green.
                inA &= Inside(boxA, x, y) && R(c) == B(c);
                inB &= Inside(boxB, x, y) && R(c) == G(c);
            }
        }
        if (any && !inA && !inB) ++torn;
        ++checked;
    };
    ASSERT_EQ(chain->control->Run(), S_OK);
    std::atomic<bool> stop{false};
    std::thread setter([&] {
        for (int i = 0; !stop; ++i) {
            if (i % 2) {
                Text()->SetText(u"AAAA", 10, 10, 0xFF00FF00);
            } else {
                Text()->SetText(u"BB", 150, 120, 0xFF0000FF);
            }
            if (i % 3 == 0) Text()->SetFont(u"Arial", i % 2 ? 12 : 16, i % 2);
            if (i % 5 == 0) Text()->SetBackgroundColor(i % 2 ? 0xFF000000 : 0xFFFFFFFF);
            if (i % 7 == 0) Text()->ClearText();
            std::this_thread::yield();
        }
    });
    EXPECT_TRUE(chain->frames.WaitFor(200));
    stop = true;
    setter.join();
    EXPECT_EQ(chain->control->Stop(), S_OK);
    EXPECT_GE(checked.load(), 200);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
