// The status picture, pixel by pixel: background, black boxes behind both lines, the texts'
// place, the flip to bottom-up rows, and the picture without fonts.
#include <gtest/gtest.h>
#include <tscamera/status_frame.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

using namespace Gdiplus;

namespace {

constexpr int W = 320, H = 240;

// The picture as the consumer shows it: rows bottom-up in memory, so display row y is memory
// row H - 1 - y.
struct Shown {
    std::vector<BYTE> memory;  // packed 24-bit rows, first scan line first
    const BYTE* At(int x, int y) const { return &memory[(size_t(H - 1 - y) * W + x) * 3]; }
    bool Blue(int x, int y) const {
        const BYTE* p = At(x, y);
        return p[0] == 0xFF && p[1] == 0x0A && p[2] == 0x0A;
    }
    bool Black(int x, int y) const {
        const BYTE* p = At(x, y);
        return p[0] == 0 && p[1] == 0 && p[2] == 0;
    }
    // Pixels of the row span that are neither blue nor black (glyphs).
    int Ink(int x0, int x1, int y0, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += !Blue(x, y) && !Black(x, y);
        return n;
    }
};

class StatusFrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
        ASSERT_EQ(GdipCreateBitmapFromScan0(W, H, 0, PixelFormat24bppRGB, nullptr, &canvas_), Ok);
    }
    void TearDown() override {
        GdipDisposeImage(canvas_);
        GdiplusShutdown(token_);
    }
    Shown Render(LPCWSTR state, LPCWSTR error) {
        Shown shown;
        GpBitmap* picture = RenderStatusFrame(canvas_, state, error);
        EXPECT_NE(picture, nullptr);
        if (!picture) return shown;
        PixelFormat format = 0;
        GdipGetImagePixelFormat(picture, &format);
        EXPECT_EQ(format, PixelFormat24bppRGB);
        BitmapData data{};
        EXPECT_EQ(
            GdipBitmapLockBits(picture, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
            Ok);
        shown.memory.resize(size_t(W) * H * 3);
        for (int y = 0; y < H; ++y)
            std::memcpy(&shown.memory[size_t(y) * W * 3],
                        static_cast<BYTE*>(data.Scan0) + ptrdiff_t(y) * data.Stride, W * 3);
        GdipBitmapUnlockBits(picture, &data);
        GdipDisposeImage(picture);
        return shown;
    }
    // The measured box of a line (display coordinates), as the picture measures it.
    RectF Box(LPCWSTR text, REAL size, REAL x, REAL y) {
        GpGraphics* g = nullptr;
        GdipGetImageGraphicsContext(canvas_, &g);
        GpFontFamily* family = nullptr;
        GdipCreateFontFamilyFromName(u"Arial", nullptr, &family);
        GpFont* font = nullptr;
        GdipCreateFont(family, size, FontStyleRegular, UnitPoint, &font);
        RectF layout(x, y, 0, 0), box;
        GdipMeasureString(g, text, -1, font, &layout, nullptr, &box, nullptr, nullptr);
        GdipDeleteFont(font);
        GdipDeleteFontFamily(family);
        GdipDeleteGraphics(g);
        return box;
    }
    ULONG_PTR token_ = 0;
    GpBitmap* canvas_ = nullptr;
};

}  // namespace

TEST(StatusStateTextTest, TextsByState) {
    const std::pair<LONG, std::u16string> cases[] = {
        {0, u"Initializing..."},      {1, u"Connecting..."}, {2, u"Connection..."},
        {3, u"Initialize Reader..."}, {4, u"Reading"},       {5, u"Unkown State"},
        {-1, u"Unkown State"},
    };
    for (const auto& [state, text] : cases) EXPECT_EQ(StatusStateText(state), text) << state;
}

TEST_F(StatusFrameTest, BothLinesOnBlackBoxesOverBlue) {
    const Shown shown = Render(u"Connecting...", u"Connection failed");
    const RectF state = Box(u"Connecting...", 20, 20, 20);
    const RectF error = Box(u"Connection failed", 10, 20, 100);
    ASSERT_GT(state.Width, 100);
    ASSERT_GT(error.Width, 60);
    for (const RectF& box : {state, error}) {
        const int x0 = int(box.X + 0.5f), y0 = int(box.Y + 0.5f);
        const int x1 = int(box.X + box.Width + 0.5f), y1 = int(box.Y + box.Height + 0.5f);
        // The box: black corners (inside), blue just outside, white glyphs within.
        EXPECT_TRUE(shown.Black(x0, y0));
        EXPECT_TRUE(shown.Black(x1 - 1, y0));
        EXPECT_TRUE(shown.Black(x0, y1 - 1));
        EXPECT_TRUE(shown.Black(x1 - 1, y1 - 1));
        EXPECT_TRUE(shown.Blue(x0 - 1, y0));
        EXPECT_TRUE(shown.Blue(x1, y1 - 1));
        EXPECT_TRUE(shown.Blue(x0, y0 - 1));
        EXPECT_TRUE(shown.Blue(x0, y1));
        EXPECT_GT(shown.Ink(x0, x1, y0, y1), 50);
        EXPECT_EQ(shown.Ink(0, W, y1, y1 + 5), 0);
    }
    // Everything outside the two boxes is the background.
    EXPECT_TRUE(shown.Blue(0, 0));
    EXPECT_TRUE(shown.Blue(W - 1, H - 1));
    EXPECT_TRUE(shown.Blue(200, 70));
    EXPECT_EQ(shown.Ink(0, W, 0, 20), 0);
    EXPECT_EQ(shown.Ink(0, W, 130, H), 0);
}

TEST_F(StatusFrameTest, NoSecondLineWithoutErrorText) {
    for (LPCWSTR error : {static_cast<LPCWSTR>(nullptr), u""}) {
        const Shown shown = Render(u"Initializing...", error);
        EXPECT_GT(shown.Ink(0, W, 20, 60), 50);
        for (int y = 60; y < H; ++y)
            for (int x = 0; x < W; ++x) ASSERT_TRUE(shown.Blue(x, y)) << x << "," << y;
    }
    // Without any text the picture is all background.
    const Shown empty = Render(nullptr, nullptr);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_TRUE(empty.Blue(x, y)) << x << "," << y;
}

// The first scan line is the bottom row; shown bottom-up the text reads upright: the dots of
// "Connecting..." sit in the lower half of the line, the 'C' starts at the left.
TEST_F(StatusFrameTest, FlippedToBottomUpRowsWithUprightText) {
    const Shown shown = Render(u"Connecting...", nullptr);
    const RectF box = Box(u"Connecting...", 20, 20, 20);
    const int y0 = int(box.Y + 0.5f), y1 = int(box.Y + box.Height + 0.5f);
    const int mid = (y0 + y1) / 2;
    // The memory's first row is the picture's bottom row: background.
    for (int x = 0; x < W; ++x) ASSERT_TRUE(shown.Blue(x, H - 1));
    // The box lies 20 rows below the top of the picture, i.e. near the end of the memory.
    EXPECT_TRUE(shown.Black(int(box.X) + 1, y0));
    EXPECT_TRUE(shown.Blue(int(box.X) + 1, H - 1 - y0));
    // The last 12 columns of ink are the three dots: only in the lower half when upright.
    int right = 0;
    for (int x = 0; x < W; ++x)
        if (shown.Ink(x, x + 1, y0, y1)) right = x;
    EXPECT_EQ(shown.Ink(right - 12, right + 1, y0, mid), 0);
    EXPECT_GT(shown.Ink(right - 12, right + 1, mid, y1), 5);
}

TEST_F(StatusFrameTest, LongTextIsCutAtTheRightEdge) {
    const Shown shown =
        Render(u"Initialize Reader... and a good deal more text than fits", u"Unknown Error");
    // Box and text run up to the last column of the state line.
    int inkOrBlack = 0;
    for (int y = 22; y < 48; ++y) inkOrBlack += !shown.Blue(W - 1, y);
    EXPECT_GT(inkOrBlack, 20);
}

// Without the "Arial" family (fontconfig given no fonts at all) the picture is plain blue.
// Runs in a fresh process, since the font registry keeps what it found for the process.
TEST_F(StatusFrameTest, PlainBlueWithoutTheFontFamily) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    char dir[] = "/tmp/tsnofontsXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string conf = std::string(dir) + "/fonts.conf";
    std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig><dir>" << dir << "</dir><cachedir>"
                        << dir << "</cachedir></fontconfig>\n";
    EXPECT_EXIT(
        {
            setenv("FONTCONFIG_FILE", conf.c_str(), 1);
            GpFontFamily* family = nullptr;
            if (GdipCreateFontFamilyFromName(u"Arial", nullptr, &family) != FontFamilyNotFound)
                std::exit(2);
            const Shown shown = Render(u"Connecting...", u"Connection failed");
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    if (!shown.Blue(x, y)) std::exit(3);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    unlink(conf.c_str());
    std::system(("rm -rf " + std::string(dir)).c_str());
}
