// Bitmaps: creation, locking with and without conversion, rotate-flip, cloning, DIBs, the
// C++ wrapper and the start-up count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "tsgdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

// Pixels are written through one lock, passed through a flip, clone or format conversion, then
// read back through a later lock and compared with values worked out from their coordinates. Tests
// of the flat functions hold a start-up token through the fixture, the wrapper tests make no
// start-up call of their own, and the start-up test juggles its tokens by hand. A bitmap takes one
// lock at a time, so each lock has to be given back before the next, and writes made in another
// format reach the bitmap at the unlock.
class GdipBitmapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        GdiplusStartupInput input;
        ASSERT_EQ(GdiplusStartup(&token_, &input, nullptr), Ok);
    }
    void TearDown() override { GdiplusShutdown(token_); }
    // Starts at 0 because TearDown runs even when the assertion in SetUp fails, and the shutdown
    // call then still gets a defined value.
    ULONG_PTR token_ = 0;
};

// Fills a 32bpp picture so that every pixel is unique: B = x, G = y, R = row tag.
void Paint32(BYTE* scan0, INT stride, INT width, INT height) {
    for (INT y = 0; y < height; ++y)
        for (INT x = 0; x < width; ++x) {
            // The row offset is widened before the multiplication, so it is computed at pointer
            // width. Channel values wrap at 256: x = 265 is stored as 9, which is why the checks
            // cast to BYTE too.
            BYTE* p = scan0 + ptrdiff_t(y) * stride + x * 4;
            p[0] = BYTE(x), p[1] = BYTE(y), p[2] = BYTE(x + y), p[3] = 0xFF;
        }
}

}  // namespace

TEST(GdipStartupTest, CallsNeedAnOutstandingToken) {
    // A non-null start value, so that the null check below proves that the failing call cleared
    // its output.
    GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(1);
    EXPECT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat24bppRGB, nullptr, &bitmap),
              GdiplusNotInitialized);
    EXPECT_EQ(bitmap, nullptr);

    GdiplusStartupInput input;
    ULONG_PTR a = 0, b = 0;
    ASSERT_EQ(GdiplusStartup(&a, &input, nullptr), Ok);
    ASSERT_EQ(GdiplusStartup(&b, &input, nullptr), Ok);
    EXPECT_NE(a, b);
    GdiplusShutdown(a);
    GdiplusShutdown(a);  // a second shutdown with the same token changes nothing
    // Token b is still outstanding. This creation would fail if the repeated shutdown of a had
    // been counted twice.
    ASSERT_EQ(GdipCreateBitmapFromScan0(4, 4, 0, PixelFormat24bppRGB, nullptr, &bitmap), Ok);
    GdiplusShutdown(b);
    // With b gone no token is left, so work on the bitmap is refused, yet disposing of it must
    // succeed or a late release would leak.
    EXPECT_EQ(GdipImageRotateFlip(bitmap, RotateNoneFlipY), GdiplusNotInitialized);
    EXPECT_EQ(GdipDisposeImage(bitmap), Ok);  // releasing still works

    input.GdiplusVersion = 4;
    EXPECT_EQ(GdiplusStartup(&a, &input, nullptr), UnsupportedGdiplusVersion);
    input.GdiplusVersion = 1;
    // Suppressing the background thread obliges the caller to take the hooks from the output
    // structure, so the same input fails with a null output and succeeds once one is passed.
    input.SuppressBackgroundThread = TRUE;
    EXPECT_EQ(GdiplusStartup(&a, &input, nullptr), InvalidParameter);
    GdiplusStartupOutput output{};
    ASSERT_EQ(GdiplusStartup(&a, &input, &output), Ok);
    EXPECT_NE(output.NotificationHook, nullptr);
    GdiplusShutdown(a);
}

// The encoder's use: a 320x240 32bpp frame flipped, locked in its own format, rows read from
// the first row on.
TEST(GdipBitmapWrapperTest, FlipThenLockGivesRowsBottomFirst) {
    Bitmap bm(320, 240, PixelFormat32bppRGB);
    ASSERT_EQ(bm.GetLastStatus(), Ok);
    EXPECT_EQ(bm.GetWidth(), 320u);
    EXPECT_EQ(bm.GetHeight(), 240u);
    EXPECT_EQ(bm.GetPixelFormat(), PixelFormat32bppRGB);

    const Rect all(0, 0, 320, 240);
    BitmapData data{};
    ASSERT_EQ(bm.LockBits(&all, ImageLockModeWrite, PixelFormat32bppRGB, &data), Ok);
    // 320 pixels of 4 bytes give 1280, already a multiple of 4, so rows have no padding.
    EXPECT_EQ(data.Stride, 1280);
    Paint32(static_cast<BYTE*>(data.Scan0), data.Stride, 320, 240);
    ASSERT_EQ(bm.UnlockBits(&data), Ok);

    ASSERT_EQ(bm.RotateFlip(RotateNoneFlipY), Ok);
    ASSERT_EQ(bm.LockBits(&all, ImageLockModeRead | ImageLockModeWrite, bm.GetPixelFormat(), &data),
              Ok);
    const BYTE* first = static_cast<const BYTE*>(data.Scan0);
    // 307,200 bytes from the first row: row r of the lock is picture row 239 - r.
    for (INT r = 0; r < 240; r += 239)
        for (INT x = 0; x < 320; x += 53) {
            // The loops sample the first and last row at every 53rd column. Row 0 must hold G =
            // 239 and row 239 must hold G = 0; column 265 is expected as B = 9 after wrapping.
            const BYTE* p = first + ptrdiff_t(r) * data.Stride + x * 4;
            EXPECT_EQ(p[0], BYTE(x));
            EXPECT_EQ(p[1], BYTE(239 - r));
        }
    // The refused second lock is handed the same structure as the outstanding one, and the unlock
    // that follows must still succeed with it.
    EXPECT_EQ(bm.LockBits(nullptr, ImageLockModeRead, PixelFormat32bppRGB, &data), WrongState);
    ASSERT_EQ(bm.UnlockBits(&data), Ok);
    EXPECT_EQ(bm.UnlockBits(&data), WrongState);
}

TEST(GdipBitmapWrapperTest, CallerMemoryIsFlippedInPlace) {
    std::vector<BYTE> pixels(16 * 8 * 4);
    Paint32(pixels.data(), 64, 16, 8);
    std::vector<BYTE> before = pixels;
    {
        // The inner scope destroys the bitmap before the rows are compared. The vector keeps
        // ownership of the memory and has to outlive the bitmap.
        Bitmap bm(16, 8, 64, PixelFormat32bppRGB, pixels.data());
        ASSERT_EQ(bm.GetLastStatus(), Ok);
        // A half turn reverses rows and columns, and the horizontal flip puts the columns back, so
        // the net effect is a vertical flip.
        ASSERT_EQ(bm.RotateFlip(Rotate180FlipX), Ok);
        const Rect all(0, 0, 16, 8);
        BitmapData data{};
        ASSERT_EQ(bm.LockBits(&all, ImageLockModeRead, PixelFormat32bppRGB, &data), Ok);
        // A lock of the whole picture in its own format hands out the caller's memory itself, not
        // a converted copy.
        EXPECT_EQ(data.Scan0, pixels.data());
        bm.UnlockBits(&data);
    }
    // Row 0 must now equal the former row 7, byte for byte, which also shows that the columns kept
    // their order.
    for (int y = 0; y < 8; ++y)
        EXPECT_EQ(std::memcmp(&pixels[y * 64], &before[(7 - y) * 64], 64), 0) << "row " << y;
}

TEST(GdipBitmapWrapperTest, BadArgumentsFailWithoutPixels) {
    // The constructor has no return value, so its failure is read from the object, which must stay
    // usable enough to report width 0 and refuse a lock.
    Bitmap zero(0, 10, PixelFormat24bppRGB);
    EXPECT_EQ(zero.GetLastStatus(), InvalidParameter);
    EXPECT_EQ(zero.GetWidth(), 0u);
    const Rect one(0, 0, 1, 1);
    BitmapData data{};
    EXPECT_EQ(zero.LockBits(&one, ImageLockModeRead, PixelFormat24bppRGB, &data), InvalidParameter);

    BYTE memory[64];
    // Four pixels need 12 bytes, so 14 is long enough and alignment is the one thing wrong with
    // it.
    Bitmap oddStride(4, 4, 14, PixelFormat24bppRGB, memory);  // not a multiple of 4
    EXPECT_EQ(oddStride.GetLastStatus(), InvalidParameter);
    // An explicit stride promises caller memory, so null is refused here; the flat calls that want
    // the bitmap to allocate its pixels pass stride 0 with the null pointer.
    Bitmap noMemory(4, 4, 16, PixelFormat24bppRGB, nullptr);
    EXPECT_EQ(noMemory.GetLastStatus(), InvalidParameter);
    Bitmap indexed(4, 4, PixelFormat8bppIndexed);
    EXPECT_EQ(indexed.GetLastStatus(), NotImplemented);

    Bitmap bm(8, 8, PixelFormat24bppRGB);
    // In turn: a negative origin, a width of 9 in an 8-pixel row, a right edge at 7 + 2 = 9, and
    // an empty width.
    for (Rect r : {Rect(-1, 0, 2, 2), Rect(0, 0, 9, 1), Rect(7, 7, 2, 1), Rect(0, 0, 0, 1)})
        EXPECT_EQ(bm.LockBits(&r, ImageLockModeRead, PixelFormat24bppRGB, &data), InvalidParameter)
            << r.X << "," << r.Y << " " << r.Width << "x" << r.Height;
    const Rect all(0, 0, 8, 8);
    // The rectangle is valid here, so the refusal comes from flags that ask for neither reading
    // nor writing.
    EXPECT_EQ(bm.LockBits(&all, 0, PixelFormat24bppRGB, &data), InvalidParameter);
}

TEST_F(GdipBitmapTest, LockInAnotherFormatConvertsBothWays) {
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(5, 3, 0, PixelFormat24bppRGB, nullptr, &bitmap), Ok);
    BitmapData data{};
    // Write through a 32bpp ARGB view of a sub-rectangle.
    Rect area(1, 1, 3, 2);
    ASSERT_EQ(GdipBitmapLockBits(bitmap, &area, ImageLockModeWrite, PixelFormat32bppARGB, &data),
              Ok);
    for (UINT y = 0; y < data.Height; ++y)
        for (UINT x = 0; x < data.Width; ++x) {
            // Coordinates in the lock are relative to the area, so (0, 0) here is picture pixel
            // (1, 1).
            BYTE* p = static_cast<BYTE*>(data.Scan0) + y * data.Stride + x * 4;
            // The half-transparent alpha has no place in the 24bpp bitmap. It must be dropped
            // without scaling the colours, as 10 and 30 are expected back unchanged.
            p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 0x80;
        }
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);

    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
              Ok);
    EXPECT_EQ(data.Stride, 16);  // 15 bytes padded to 4
    auto at = [&](int x, int y) {
        return static_cast<BYTE*>(data.Scan0) + y * data.Stride + x * 3;
    };
    // The area covers x 1 to 3 and y 1 to 2. Its opposite corners must carry the new colour, while
    // pixels outside it keep the zero of a new bitmap.
    EXPECT_EQ(at(0, 0)[0], 0);
    EXPECT_EQ(at(1, 1)[0], 10);
    EXPECT_EQ(at(3, 2)[2], 30);
    EXPECT_EQ(at(4, 2)[0], 0);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);

    // 565 view: 8-bit values lose their low bits and come back expanded.
    ASSERT_EQ(GdipBitmapLockBits(bitmap, &area, ImageLockModeRead, PixelFormat16bppRGB565, &data),
              Ok);
    WORD v;
    std::memcpy(&v, data.Scan0, 2);
    // For 30, 20 and 10 the fields are 3, 5 and 1, giving 6144 + 160 + 1 = 0x18A1.
    EXPECT_EQ(v, WORD(((30 >> 3) << 11) | ((20 >> 2) << 5) | (10 >> 3)));
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);

    // A read-only lock in another format writes nothing back.
    ASSERT_EQ(GdipBitmapLockBits(bitmap, &area, ImageLockModeRead, PixelFormat32bppRGB, &data), Ok);
    // Spoils the first pixel of the conversion buffer; the next lock must still read 10 there, not
    // 0xEE.
    std::memset(data.Scan0, 0xEE, 4);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    ASSERT_EQ(GdipBitmapLockBits(bitmap, &area, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
    EXPECT_EQ(static_cast<BYTE*>(data.Scan0)[0], 10);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    GdipDisposeImage(bitmap);
}

TEST_F(GdipBitmapTest, UserInputBufferIsTheLockBuffer) {
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(4, 2, 0, PixelFormat32bppRGB, nullptr, &bitmap), Ok);
    std::vector<BYTE> mine(4 * 2 * 3, 0x42);
    BitmapData data{};
    // With the user buffer flag, Scan0 and Stride are inputs and must be set before the lock: 12
    // bytes hold a row of four 24-bit pixels. The buffer is filled beforehand, so a write-only
    // lock must not load the bitmap's zeros over it.
    data.Scan0 = mine.data();
    data.Stride = 12;
    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeWrite | ImageLockModeUserInputBuf,
                                 PixelFormat24bppRGB, &data),
              Ok);
    EXPECT_EQ(data.Scan0, mine.data());
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    ASSERT_EQ(GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat32bppRGB, &data),
              Ok);
    const BYTE* p = static_cast<const BYTE*>(data.Scan0);
    EXPECT_EQ(p[0], 0x42);
    // Pixel 7 is the last one, (3, 1), and offset 2 is its red byte, so the copy reached the end
    // of the buffer.
    EXPECT_EQ(p[4 * 7 + 2], 0x42);
    ASSERT_EQ(GdipBitmapUnlockBits(bitmap, &data), Ok);
    GdipDisposeImage(bitmap);
}

// Every rotate-flip type, checked on a 3x2 picture of distinct pixels against the mapping of a
// clockwise turn by 90 degrees times (type & 3), then a horizontal flip when type & 4.
TEST_F(GdipBitmapTest, RotateFlipTypesMapPixels) {
    // Unequal sides make a missing swap of width and height show up.
    const INT w = 3, h = 2;
    for (int type = 0; type < 8; ++type) {
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(GdipCreateBitmapFromScan0(w, h, 0, PixelFormat24bppRGB, nullptr, &bitmap), Ok);
        BitmapData data{};
        ASSERT_EQ(
            GdipBitmapLockBits(bitmap, nullptr, ImageLockModeWrite, PixelFormat24bppRGB, &data),
            Ok);
        for (INT y = 0; y < h; ++y)
            for (INT x = 0; x < w; ++x)
                static_cast<BYTE*>(data.Scan0)[y * data.Stride + x * 3] = BYTE(y * w + x + 1);
        GdipBitmapUnlockBits(bitmap, &data);
        ASSERT_EQ(GdipImageRotateFlip(bitmap, RotateFlipType(type)), Ok);

        // Expected picture by repeated clockwise quarter turns.
        std::vector<std::vector<int>> pic(h, std::vector<int>(w));
        for (INT y = 0; y < h; ++y)
            for (INT x = 0; x < w; ++x) pic[y][x] = y * w + x + 1;
        for (int q = 0; q < (type & 3); ++q) {
            const size_t ph = pic.size(), pw = pic[0].size();
            // A clockwise turn sends (x, y) to row x, column ph - 1 - y. Rows 1 2 3 and 4 5 6
            // become 4 1, 5 2 and 6 3; type 5 then mirrors them to 1 4, 2 5 and 3 6.
            std::vector<std::vector<int>> turned(pw, std::vector<int>(ph));
            for (size_t y = 0; y < ph; ++y)
                for (size_t x = 0; x < pw; ++x) turned[x][ph - 1 - y] = pic[y][x];
            pic = turned;
        }
        if (type & 4)
            for (auto& row : pic) std::reverse(row.begin(), row.end());

        UINT gw = 0, gh = 0;
        GdipGetImageWidth(bitmap, &gw);
        GdipGetImageHeight(bitmap, &gh);
        // Fatal on a mismatch, because the loops below index the expected picture with the
        // bitmap's own size.
        ASSERT_EQ(gw, pic[0].size()) << "type " << type;
        ASSERT_EQ(gh, pic.size()) << "type " << type;
        ASSERT_EQ(
            GdipBitmapLockBits(bitmap, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data), Ok);
        for (UINT y = 0; y < gh; ++y)
            for (UINT x = 0; x < gw; ++x)
                EXPECT_EQ(static_cast<BYTE*>(data.Scan0)[y * data.Stride + x * 3], pic[y][x])
                    << "type " << type << " at " << x << "," << y;
        GdipBitmapUnlockBits(bitmap, &data);
        GdipDisposeImage(bitmap);
    }
}

TEST_F(GdipBitmapTest, CloneAreaCopiesAndConverts) {
    // The source bitmap works directly on this vector, so it has to stay alive until src is
    // disposed of.
    std::vector<BYTE> pixels(6 * 4 * 4);
    Paint32(pixels.data(), 24, 6, 4);
    GpBitmap* src = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromScan0(6, 4, 24, PixelFormat32bppARGB, pixels.data(), &src), Ok);
    GpBitmap* clone = nullptr;
    ASSERT_EQ(GdipCloneBitmapAreaI(2, 1, 3, 2, PixelFormat24bppRGB, src, &clone), Ok);
    PixelFormat format = 0;
    GdipGetImagePixelFormat(clone, &format);
    EXPECT_EQ(format, PixelFormat24bppRGB);
    BitmapData data{};
    ASSERT_EQ(GdipBitmapLockBits(clone, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
              Ok);
    const BYTE* p = static_cast<const BYTE*>(data.Scan0);
    EXPECT_EQ(p[0], 2);                    // x of the source
    EXPECT_EQ(p[1], 1);                    // y of the source
    EXPECT_EQ(p[data.Stride + 2 * 3], 4);  // (4, 2) in the source
    GdipBitmapUnlockBits(clone, &data);
    // The clone owns its pixels.
    pixels.assign(pixels.size(), 0);
    ASSERT_EQ(GdipBitmapLockBits(clone, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data),
              Ok);
    EXPECT_EQ(static_cast<const BYTE*>(data.Scan0)[0], 2);
    GdipBitmapUnlockBits(clone, &data);

    GpBitmap* bad = reinterpret_cast<GpBitmap*>(1);
    // Columns 4 to 6 are asked of a picture whose last column is 5, so the area is refused instead
    // of being clipped.
    EXPECT_EQ(GdipCloneBitmapAreaI(4, 0, 3, 1, PixelFormat24bppRGB, src, &bad), InvalidParameter);
    EXPECT_EQ(bad, nullptr);
    GdipDisposeImage(clone);
    GdipDisposeImage(src);
}

// A bottom-up DIB is addressed from its top row, which is the last row in memory.
TEST_F(GdipBitmapTest, GdiDibRowOrderAndFormats) {
    struct {
        WORD bits;
        DWORD compression;
        DWORD masks[3];
        // A positive height means bottom-up rows, a negative one top-down.
        LONG height;
        PixelFormat format;
    } cases[] = {
        {24, BI_RGB, {}, 3, PixelFormat24bppRGB},
        {32, BI_RGB, {}, 3, PixelFormat32bppRGB},
        {32, BI_BITFIELDS, {0xFF0000, 0xFF00, 0xFF}, 3, PixelFormat32bppRGB},
        {16, BI_RGB, {}, 3, PixelFormat16bppRGB555},
        {16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}, 3, PixelFormat16bppRGB565},
        {16, BI_BITFIELDS, {0x7C00, 0x03E0, 0x001F}, -3, PixelFormat16bppRGB555},
        {24, BI_RGB, {}, -3, PixelFormat24bppRGB},
    };
    for (const auto& c : cases) {
        // The masks lie directly behind the header, where BI_BITFIELDS expects them, which lets
        // the structure be passed as a BITMAPINFO. biSize still counts the header alone.
        struct {
            BITMAPINFOHEADER header;
            DWORD masks[3];
        } info{};
        info.header.biSize = sizeof(BITMAPINFOHEADER);
        info.header.biWidth = 5;
        info.header.biHeight = c.height;
        info.header.biPlanes = 1;
        info.header.biBitCount = c.bits;
        info.header.biCompression = c.compression;
        std::memcpy(info.masks, c.masks, sizeof info.masks);
        // Rows are padded to 32 bits: 5 pixels take 12 bytes at 16 bits, 16 at 24 bits and 20 at
        // 32 bits.
        const int stride = ((5 * c.bits + 31) / 32) * 4;
        std::vector<BYTE> memory(stride * 3, 0);
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(GdipCreateBitmapFromGdiDib(reinterpret_cast<BITMAPINFO*>(&info), memory.data(),
                                             &bitmap),
                  Ok);
        PixelFormat format = 0;
        GdipGetImagePixelFormat(bitmap, &format);
        EXPECT_EQ(format, c.format);
        // Paint the top row white through a 32bpp lock.
        Rect top(0, 0, 5, 1);
        BitmapData data{};
        ASSERT_EQ(GdipBitmapLockBits(bitmap, &top, ImageLockModeWrite, PixelFormat32bppARGB, &data),
                  Ok);
        // Twenty bytes are exactly the one locked row, 5 pixels of 4 bytes.
        std::memset(data.Scan0, 0xFF, 20);
        GdipBitmapUnlockBits(bitmap, &data);
        const int topRowInMemory = c.height > 0 ? 2 : 0;
        // The DIB memory is used in place, so the paint shows up in it after the unlock. White
        // starts with 0xFF in each format, 555 white being 0x7FFF stored low byte first. The row
        // at the other end must stay 0, or the order was wrong.
        EXPECT_EQ(memory[topRowInMemory * stride], 0xFF) << c.bits << " " << c.height;
        EXPECT_EQ(memory[(2 - topRowInMemory) * stride], 0) << c.bits << " " << c.height;
        GdipDisposeImage(bitmap);
    }

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 4;
    info.bmiHeader.biHeight = 4;
    info.bmiHeader.biBitCount = 8;
    BYTE memory[16];
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(GdipCreateBitmapFromGdiDib(&info, memory, &bitmap), InvalidParameter);
}
