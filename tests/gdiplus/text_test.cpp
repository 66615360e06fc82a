// Font families through fontconfig, fonts, string measuring and drawing: padding, blending,
// alpha 0, clipping, decorations, and faces shared between threads.
#include <thread>
#include <vector>

#include "gdiplus_fixture.h"
#include "tscom/strings.h"

using namespace Gdiplus;

namespace {

// Runs the font and text calls against real fonts and checks the results by measured boxes and by
// pixels. The fixture holds one Arial family for each test, and Font makes fonts from it that the
// test must delete. Measure and Draw wrap the string calls at a given origin; Draw hands back a
// copy of the pixels, which FindInk reduces to a bounding box and brightness figures. Tests then
// compare ink with box, one format or style with another, or threaded output with output from a
// single thread.
class GdipTextTest : public tstest::GdiplusTest {
  protected:
    // The base fixture comes up before the family is created, and TearDown undoes the two in
    // reverse order.
    void SetUp() override {
        tstest::GdiplusTest::SetUp();
        ASSERT_EQ(GdipCreateFontFamilyFromName(u"Arial", nullptr, &family_), Ok);
    }
    void TearDown() override {
        GdipDeleteFontFamily(family_);
        tstest::GdiplusTest::TearDown();
    }
    GpFont* Font(REAL size, INT style, INT unit = UnitPoint) {
        GpFont* font = nullptr;
        EXPECT_EQ(GdipCreateFont(family_, size, style, unit, &font), Ok);
        return font;
    }
    GpFontFamily* family_ = nullptr;
};

// The measured box, origin (x, y), no format.
RectF Measure(GpGraphics* g, const WCHAR* text, GpFont* font, REAL x = 0, REAL y = 0,
              const GpStringFormat* format = nullptr) {
    // A layout of zero width and height sets no limit, so the box comes back at the text's own
    // size. Length -1 means the string runs to its terminating null.
    RectF layout(x, y, 0, 0), box;
    EXPECT_EQ(GdipMeasureString(g, text, -1, font, &layout, format, &box, nullptr, nullptr), Ok);
    return box;
}

// Draws text in color on a black 24bpp picture; returns the picture.
tstest::Pixels24 Draw(const WCHAR* text, GpFont* font, ARGB color, INT width, INT height, REAL x,
                      REAL y, RectF* box = nullptr) {
    // Nothing clears the new bitmap: the black background is the zeroed memory a bitmap gets when
    // no buffer is passed in. FindInk depends on it, since it counts every non-zero value as ink.
    GpBitmap* bitmap = nullptr;
    GdipCreateBitmapFromScan0(width, height, 0, PixelFormat24bppRGB, nullptr, &bitmap);
    GpGraphics* g = nullptr;
    GdipGetImageGraphicsContext(bitmap, &g);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(color, &brush);
    GpStringFormat* format = nullptr;
    GdipStringFormatGetGenericDefault(&format);
    RectF layout(x, y, 0, 0);
    EXPECT_EQ(GdipDrawString(g, text, -1, font, &layout, format, brush), Ok);
    // The text is drawn with the generic default format but measured with none, so comparing ink
    // with this box relies on both having the same padding.
    if (box) *box = Measure(g, text, font, x, y);
    GdipDeleteStringFormat(format);
    GdipDeleteBrush(brush);
    GdipDeleteGraphics(g);
    tstest::Pixels24 px = tstest::Read24(bitmap);
    GdipDisposeImage(bitmap);
    return px;
}

// The box around every pixel that is not black; left > right when there is none.
struct Ink {
    // The extremes start inverted, so the first inked pixel sets all four sides, and a picture
    // without ink keeps left at INT32_MAX and right at -1.
    INT left = INT32_MAX, top = INT32_MAX, right = -1, bottom = -1;
    int maxValue = 0, partial = 0;
};
Ink FindInk(const tstest::Pixels24& px, int channel) {
    Ink ink;
    for (UINT y = 0; y < px.height; ++y)
        for (UINT x = 0; x < px.width; ++x) {
            // Pixels are stored as B, G, R, so channel 0 is blue, 1 green and 2 red.
            const int v = px.At(x, y)[channel];
            if (!v) continue;
            ink.left = std::min(ink.left, INT(x));
            ink.right = std::max(ink.right, INT(x));
            ink.top = std::min(ink.top, INT(y));
            ink.bottom = std::max(ink.bottom, INT(y));
            ink.maxValue = std::max(ink.maxValue, v);
            if (v < 255) ++ink.partial;
        }
    return ink;
}

}  // namespace

// The used column is the family that must really be supplied for the requested name, so the
// machine running this needs the Liberation fonts. The lower-case row shows that case does not
// matter.
TEST_F(GdipTextTest, FamiliesResolveOnlyToInstalledOrMetricCompatibleOnes) {
    struct {
        const char16_t* name;
        Status want;
        const char16_t* used;
    } cases[] = {
        {u"Arial", Ok, u"Liberation Sans"},
        {u"arial", Ok, u"Liberation Sans"},
        {u"Times New Roman", Ok, u"Liberation Serif"},
        {u"Liberation Mono", Ok, u"Liberation Mono"},
        {u"NoSuchFamily", FontFamilyNotFound, nullptr},
        {u"", FontFamilyNotFound, nullptr},
    };
    for (const auto& c : cases) {
        // Starting from a non-null value proves that a failed lookup writes null itself; a pointer
        // left untouched would fail the check.
        GpFontFamily* family = reinterpret_cast<GpFontFamily*>(1);
        EXPECT_EQ(GdipCreateFontFamilyFromName(c.name, nullptr, &family), c.want)
            << TsUtf16ToUtf8(c.name);
        if (c.want != Ok) {
            EXPECT_EQ(family, nullptr);
            continue;
        }
        // 32 characters, LF_FACESIZE, is the room GdipGetFamilyName expects, terminator included.
        WCHAR name[32];
        ASSERT_EQ(GdipGetFamilyName(family, name, 0), Ok);
        EXPECT_EQ(std::u16string(name), c.used);
        GdipDeleteFontFamily(family);
    }
    GpFont* font = nullptr;
    EXPECT_EQ(GdipCreateFont(family_, 0, 0, UnitPoint, &font), InvalidParameter);
    EXPECT_EQ(GdipCreateFont(family_, 12, 0, UnitDisplay, &font), InvalidParameter);
    EXPECT_EQ(font, nullptr);
}

// Points are 96/72 pixels; a line is the font's line spacing high (1.149 em for the Arial
// metrics); the generic padding adds 1/6 em on each side, which the typographic format lacks.
TEST_F(GdipTextTest, MeasureGivesLineBoxWithGenericPadding) {
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(8, 8, 0, PixelFormat24bppRGB, nullptr, &bitmap), Ok);
    GpGraphics* g = nullptr;
    ASSERT_EQ(GdipGetImageGraphicsContext(bitmap, &g), Ok);
    GpFont* points = Font(12, FontStyleRegular);
    // 12 points are 12 * 96 / 72 = 16 pixels, so this font and the one above must measure the
    // same.
    GpFont* pixels = Font(16, FontStyleRegular, UnitPixel);
    GpFont* bold = Font(12, FontStyleBold);
    GpStringFormat* typographic = nullptr;
    ASSERT_EQ(GdipStringFormatGetGenericTypographic(&typographic), Ok);

    const RectF box = Measure(g, u"CAM", points, 25, 30);
    EXPECT_EQ(box.X, 25);
    EXPECT_EQ(box.Y, 30);
    // The Arial metrics have 2048 units to the em and a line spacing of 2355, so the 16 pixel font
    // gives a line about 18.4 pixels high.
    EXPECT_NEAR(box.Height, 16 * 2355.0 / 2048, 0.01);
    const RectF same = Measure(g, u"CAM", pixels);
    EXPECT_FLOAT_EQ(same.Width, box.Width);
    const RectF tight = Measure(g, u"CAM", points, 0, 0, typographic);
    // Padding on both sides is 2 * 16 / 6, about 5.33 pixels.
    EXPECT_NEAR(box.Width - tight.Width, 16.0 / 3, 0.01);
    EXPECT_GT(Measure(g, u"CAM", bold).Width, box.Width);
    // The comparison uses the unpadded width because padding occurs once per string, not once per
    // word; doubling the padded box would count it twice.
    EXPECT_GT(Measure(g, u"CAM CAM", points).Width, 2 * tight.Width);
    // Trailing spaces do not count; a second line doubles the height.
    EXPECT_FLOAT_EQ(Measure(g, u"CAM  ", points).Width, box.Width);
    // The longest line sets the width, so the short second line changes only the height.
    const RectF two = Measure(g, u"CAM\nC", points);
    EXPECT_FLOAT_EQ(two.Width, box.Width);
    EXPECT_NEAR(two.Height, 2 * box.Height, 0.01);
    // An empty string gets neither padding nor a line height, even though the generic padding
    // would apply to any visible text.
    const RectF empty = Measure(g, u"", points, 3, 4);
    EXPECT_EQ(empty.Width, 0);
    EXPECT_EQ(empty.Height, 0);

    INT fitted = 0, lines = 0;
    RectF layout(0, 0, 0, 0), out;
    // An explicit length stops before the final d: the four characters are a, b, the newline and
    // c, so the newline counts as fitted and starts the second line.
    EXPECT_EQ(GdipMeasureString(g, u"ab\ncd", 4, points, &layout, nullptr, &out, &fitted, &lines),
              Ok);
    EXPECT_EQ(fitted, 4);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(GdipMeasureString(g, u"x", -1, nullptr, &layout, nullptr, &out, nullptr, nullptr),
              InvalidParameter);
    GdipDeleteFont(points);
    GdipDeleteFont(pixels);
    GdipDeleteFont(bold);
    GdipDeleteGraphics(g);
    GdipDisposeImage(bitmap);
}

// Glyphs land inside the measured box, right of the padding; they are anti-aliased; the
// brush's alpha scales them and alpha 0 draws nothing.
TEST_F(GdipTextTest, DrawnGlyphsSitInTheMeasuredBox) {
    GpFont* font = Font(20, FontStyleRegular);
    RectF box;
    const tstest::Pixels24 px = Draw(u"Connecting...", font, 0xFFFFFFFF, 320, 80, 20, 20, &box);
    const Ink ink = FindInk(px, 1);
    ASSERT_LE(ink.left, ink.right) << "nothing drawn";
    // 20 points are 26.67 pixels and a sixth of that is 4.44, so with the box at 20 the ink may
    // start no earlier than column 23, one pixel of slack included.
    EXPECT_GE(ink.left, INT(box.X + 20.0 * 96 / 72 / 6) - 1);  // after the leading padding
    EXPECT_LE(ink.right, INT(box.X + box.Width));
    EXPECT_GE(ink.top, INT(box.Y));
    EXPECT_LE(ink.bottom, INT(box.Y + box.Height));
    EXPECT_EQ(ink.maxValue, 255);
    EXPECT_GT(ink.partial, 20);  // grey edge pixels

    // White at alpha 0x80 over black peaks at 128 where a glyph covers a pixel fully; the
    // tolerance of 1 allows for rounding in the blend.
    const Ink half = FindInk(Draw(u"Connecting...", font, 0x80FFFFFF, 320, 80, 20, 20), 1);
    EXPECT_NEAR(half.maxValue, 128, 1);
    const Ink none = FindInk(Draw(u"Connecting...", font, 0x00FFFFFF, 320, 80, 20, 20), 1);
    EXPECT_GT(none.left, none.right) << "alpha 0 drew something";
    // Colour: red text leaves green and blue at 0.
    const tstest::Pixels24 red = Draw(u"CAM", font, 0xFFFF0000, 100, 50, 0, 0);
    EXPECT_EQ(FindInk(red, 2).maxValue, 255);
    EXPECT_GT(FindInk(red, 1).left, FindInk(red, 1).right);
    GdipDeleteFont(font);
}

// Text running over any edge is cut there; memory around the picture is never written.
TEST_F(GdipTextTest, TextIsClippedToTheBitmap) {
    GpFont* font = Font(20, FontStyleBold);
    const INT width = 60, height = 20, stride = 60 * 3;
    // The origins cut the text at the top left, at the right edge, put it wholly outside, and cut
    // it at the bottom: a line about 31 pixels high starting at 12 overruns a picture of 20.
    for (auto [x, y] :
         {std::pair{-30.0f, -10.0f}, {40.0f, 5.0f}, {-500.0f, 500.0f}, {5.0f, 12.0f}}) {
        // The picture sits between two guards of 256 zero bytes. The stride of 180 is already a
        // multiple of 4, so rows have no padding, and white text written outside the picture would
        // leave a non-zero guard byte.
        std::vector<BYTE> memory(stride * height + 2 * 256, 0);
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(GdipCreateBitmapFromScan0(width, height, stride, PixelFormat24bppRGB,
                                            memory.data() + 256, &bitmap),
                  Ok);
        GpGraphics* g = nullptr;
        GdipGetImageGraphicsContext(bitmap, &g);
        GpSolidFill* brush = nullptr;
        GdipCreateSolidFill(0xFFFFFFFF, &brush);
        RectF layout(x, y, 0, 0);
        EXPECT_EQ(
            GdipDrawString(g, u"Initialize Reader... Wide", -1, font, &layout, nullptr, brush), Ok);
        for (size_t i = 0; i < 256; ++i) {
            ASSERT_EQ(memory[i], 0) << "before, at " << x << "," << y;
            ASSERT_EQ(memory[memory.size() - 1 - i], 0) << "after, at " << x << "," << y;
        }
        GdipDeleteBrush(brush);
        GdipDeleteGraphics(g);
        GdipDisposeImage(bitmap);
    }
    // A layout rectangle with a size clips to it.
    GpBitmap* bitmap = nullptr;
    GdipCreateBitmapFromScan0(200, 40, 0, PixelFormat24bppRGB, nullptr, &bitmap);
    GpGraphics* g = nullptr;
    GdipGetImageGraphicsContext(bitmap, &g);
    GpSolidFill* brush = nullptr;
    GdipCreateSolidFill(0xFFFFFFFF, &brush);
    // Width 30 makes column 29 the last one allowed. The lower bound of 20 below shows that the
    // text was cut at the edge and not dropped altogether.
    RectF layout(0, 0, 30, 40);
    EXPECT_EQ(GdipDrawString(g, u"MMMMMM", -1, font, &layout, nullptr, brush), Ok);
    const Ink ink = FindInk(tstest::Read24(bitmap), 0);
    EXPECT_LE(ink.right, 29);
    EXPECT_GE(ink.right, 20);
    GdipDeleteBrush(brush);
    GdipDeleteGraphics(g);
    GdipDisposeImage(bitmap);
    GdipDeleteFont(font);
}

TEST_F(GdipTextTest, UnderlineAndStrikeoutDrawLines) {
    GpFont* plain = Font(20, FontStyleRegular);
    GpFont* under = Font(20, FontStyleUnderline);
    GpFont* strike = Font(20, FontStyleStrikeout);
    // Spaced-out letters leave no long run of ink in any row; the decorations make one.
    auto fullRows = [](const tstest::Pixels24& px) {
        int rows = 0;
        for (UINT y = 0; y < px.height; ++y) {
            int run = 0, best = 0;
            for (UINT x = 0; x < px.width; ++x) {
                // Only full 255 extends a run, so a gap or a grey edge pixel restarts it. A row
                // counts when its best run exceeds 60 pixels, which takes a line drawn through the
                // spaces between letters.
                run = px.At(x, y)[0] == 255 ? run + 1 : 0;
                best = std::max(best, run);
            }
            if (best > 60) ++rows;
        }
        return rows;
    };
    EXPECT_EQ(fullRows(Draw(u"i i i i i i i i", plain, 0xFFFFFFFF, 120, 40, 0, 0)), 0);
    EXPECT_GE(fullRows(Draw(u"i i i i i i i i", under, 0xFFFFFFFF, 120, 40, 0, 0)), 1);
    EXPECT_GE(fullRows(Draw(u"i i i i i i i i", strike, 0xFFFFFFFF, 120, 40, 0, 0)), 1);
    GdipDeleteFont(plain);
    GdipDeleteFont(under);
    GdipDeleteFont(strike);
}

// Families, fonts, brushes and drawing on several threads at once give the same pixels as one
// thread alone: the shared faces and glyph caches are safe.
TEST_F(GdipTextTest, ThreadsShareFacesSafely) {
    // Each call creates and deletes its own family, font, brush and bitmap, so threads have in
    // common only what the library shares beneath those handles.
    auto render = [](const char16_t* family, INT style) {
        GpFontFamily* f = nullptr;
        GdipCreateFontFamilyFromName(family, nullptr, &f);
        GpFont* font = nullptr;
        GdipCreateFont(f, 12, style, UnitPoint, &font);
        tstest::Pixels24 px = Draw(u"CAM 0123456789 Tessaro", font, 0xFFFFFFFF, 200, 24, 2, 2);
        GdipDeleteFont(font);
        GdipDeleteFontFamily(f);
        return px.bytes;
    };
    // Both reference pictures are rendered before any thread starts, and the threads only read
    // them.
    const std::vector<BYTE> regular = render(u"Arial", 0);
    const std::vector<BYTE> bold = render(u"Arial", FontStyleBold);
    std::vector<std::thread> threads;
    // One slot per thread, so the counts need no lock; they are read after the joins.
    std::vector<int> mismatches(6, 0);
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 100; ++i) {
                // Styles alternate by round and by thread: in round 0 threads 0, 2 and 4 draw bold
                // while 1, 3 and 5 draw regular, and round 1 swaps them. Both faces are thus in
                // use across the threads throughout the 600 renders.
                const bool b = (t + i) % 2 == 0;
                if (render(u"Arial", b ? FontStyleBold : 0) != (b ? bold : regular))
                    ++mismatches[t];
            }
        });
    for (auto& t : threads) t.join();
    for (int t = 0; t < 6; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}
