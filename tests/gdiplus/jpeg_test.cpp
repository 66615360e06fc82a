// JPEG decoding from a stream: real pictures from ffmpeg and TurboJPEG in every layout, the
// fitting decode, and refusal of what is not a whole, sane JPEG.
#include <turbojpeg.h>

#include <random>

#include "gdiplus_fixture.h"
#include "jpeg_files.h"

using namespace Gdiplus;
using tstest::DecodeBytes;

namespace {

class GdipJpegTest : public tstest::GdiplusTest {};

// Checks the reference picture's quadrants away from their edges (JPEG blurs the edges).
void ExpectReference(GpBitmap* bitmap, UINT width, UINT height, int tolerance,
                     const std::string& what) {
    PixelFormat format = 0;
    GdipGetImagePixelFormat(bitmap, &format);
    EXPECT_EQ(format, PixelFormat24bppRGB) << what;
    const tstest::Pixels24 px = tstest::Read24(bitmap);
    ASSERT_EQ(px.width, width) << what;
    ASSERT_EQ(px.height, height) << what;
    for (UINT y : {height / 4, height * 3 / 4})
        for (UINT x : {width / 4, width * 3 / 4}) {
            BYTE want[3];
            tstest::ReferenceColour(width, height, x, y, want);
            EXPECT_LE(tstest::Diff(px.At(x, y), want), tolerance)
                << what << " at " << x << "," << y << ": " << int(px.At(x, y)[0]) << " "
                << int(px.At(x, y)[1]) << " " << int(px.At(x, y)[2]);
        }
}

}  // namespace

TEST_F(GdipJpegTest, FfmpegPicturesDecodeUprightAtTheirSize) {
    struct {
        int width, height;
        const char* pixFmt;
    } cases[] = {
        {320, 240, "yuvj420p"}, {640, 480, "yuvj420p"}, {1280, 720, "yuvj420p"},
        {320, 240, "yuvj422p"}, {320, 240, "yuvj444p"},
    };
    for (const auto& c : cases) {
        const std::string what =
            std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.pixFmt;
        const auto jpeg = tstest::FfmpegJpeg(c.width, c.height, c.pixFmt);
        ASSERT_FALSE(jpeg.empty()) << "ffmpeg made no " << what;
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(DecodeBytes(jpeg, &bitmap), Ok) << what;
        ExpectReference(bitmap, c.width, c.height, 24, what);
        GdipDisposeImage(bitmap);
    }
}

TEST_F(GdipJpegTest, GreyscalePictureDecodesToEqualChannels) {
    const auto jpeg = tstest::TurboJpeg(64, 48, TJSAMP_GRAY, false, false);
    ASSERT_FALSE(jpeg.empty());
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(DecodeBytes(jpeg, &bitmap), Ok);
    const tstest::Pixels24 px = tstest::Read24(bitmap);
    const BYTE* green = px.At(16, 12);
    const BYTE* blue = px.At(32, 36);
    EXPECT_EQ(green[0], green[1]);
    EXPECT_EQ(green[1], green[2]);
    EXPECT_GT(green[0], blue[0] + 50);  // green is much lighter than blue
    GdipDisposeImage(bitmap);
}

TEST_F(GdipJpegTest, TurboJpegLayoutsDecode) {
    struct {
        int subsampling;
        bool progressive, cmyk;
        const char* what;
    } cases[] = {
        {TJSAMP_420, false, false, "4:2:0"}, {TJSAMP_422, false, false, "4:2:2"},
        {TJSAMP_444, false, false, "4:4:4"}, {TJSAMP_420, true, false, "progressive"},
        {TJSAMP_444, false, true, "CMYK"},   {TJSAMP_411, false, false, "4:1:1"},
    };
    for (const auto& c : cases) {
        const auto jpeg = tstest::TurboJpeg(64, 48, c.subsampling, c.progressive, c.cmyk);
        ASSERT_FALSE(jpeg.empty()) << c.what;
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(DecodeBytes(jpeg, &bitmap), Ok) << c.what;
        ExpectReference(bitmap, 64, 48, 24, c.what);
        GdipDisposeImage(bitmap);
    }
}

// Pictures larger than the fit box decode at the DCT scale that gives the fitted size when
// one exists, and otherwise at the smallest scale still covering it.
TEST_F(GdipJpegTest, FittingDecodeUsesDctScaling) {
    struct {
        int width, height;
        UINT wantWidth, wantHeight;
    } cases[] = {
        {640, 480, 320, 240},   // half
        {1280, 720, 320, 180},  // a quarter, wide picture
        {1280, 960, 320, 240},  // a quarter
        {800, 600, 400, 300},   // no exact scale: 1/2 is the smallest that covers 320x240
        {320, 240, 320, 240},   // already fits
        {160, 120, 160, 120},   // smaller: never enlarged
    };
    for (const auto& c : cases) {
        const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
        const auto jpeg = tstest::FfmpegJpeg(c.width, c.height);
        ASSERT_FALSE(jpeg.empty()) << what;
        GpBitmap* bitmap = nullptr;
        ASSERT_EQ(DecodeBytes(jpeg, &bitmap, 320, 240), Ok) << what;
        ExpectReference(bitmap, c.wantWidth, c.wantHeight, 24, what);
        GdipDisposeImage(bitmap);
    }
}

TEST_F(GdipJpegTest, DamagedDataIsAFailedDecode) {
    const auto jpeg = tstest::FfmpegJpeg(320, 240);
    ASSERT_GT(jpeg.size(), 900u);
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        Status want;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, UnknownImageFormat});
    cases.push_back({"not a JPEG", {'<', 'h', 't', 'm', 'l', '>', 0, 0}, UnknownImageFormat});
    cases.push_back({"start marker only", {0xFF, 0xD8, 0xFF}, InvalidParameter});
    for (size_t keep :
         {size_t(20), jpeg.size() / 3, jpeg.size() / 2, jpeg.size() - 300, jpeg.size() - 2})
        cases.push_back(
            {"truncated", std::vector<BYTE>(jpeg.begin(), jpeg.begin() + keep), InvalidParameter});
    // An end-of-image marker in the middle of the entropy-coded data.
    std::vector<BYTE> early = jpeg;
    early[jpeg.size() / 2] = 0xFF;
    early[jpeg.size() / 2 + 1] = 0xD9;
    cases.push_back({"early EOI", early, InvalidParameter});
    for (const Case& c : cases) {
        GpBitmap* bitmap = reinterpret_cast<GpBitmap*>(1);
        EXPECT_EQ(DecodeBytes(c.bytes, &bitmap), c.want) << c.what << " " << c.bytes.size();
        EXPECT_EQ(bitmap, nullptr) << c.what;
        // A failure leaves the thread's decoder ready for the next picture.
        ASSERT_EQ(DecodeBytes(jpeg, &bitmap), Ok) << "after " << c.what;
        GdipDisposeImage(bitmap);
    }
}

// The size in the frame header is checked before anything is allocated for the pixels.
TEST_F(GdipJpegTest, DeclaredSizeAboveTheCapIsRefused) {
    const auto jpeg = tstest::FfmpegJpeg(64, 48);
    ASSERT_FALSE(jpeg.empty());
    size_t sof = 0;
    for (size_t i = 2; i + 9 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
            sof = i;
            break;
        }
    ASSERT_NE(sof, 0u);
    auto withSize = [&](int width, int height) {
        std::vector<BYTE> b = jpeg;
        b[sof + 5] = BYTE(height >> 8), b[sof + 6] = BYTE(height);
        b[sof + 7] = BYTE(width >> 8), b[sof + 8] = BYTE(width);
        return b;
    };
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(DecodeBytes(withSize(8193, 48), &bitmap), ValueOverflow);
    EXPECT_EQ(DecodeBytes(withSize(64, 65000), &bitmap), ValueOverflow);
    EXPECT_NE(DecodeBytes(withSize(65535, 65535), &bitmap), Ok);  // beyond what the decoder reads
    EXPECT_EQ(bitmap, nullptr);
    // At the cap the header passes; the data (made for 64x48) then runs short.
    EXPECT_EQ(DecodeBytes(withSize(8192, 48), &bitmap), InvalidParameter);
}

TEST_F(GdipJpegTest, ProgressiveScanBombIsRefused) {
    int scans = 0;
    const auto jpeg = tstest::ManyScanJpeg(&scans);
    ASSERT_GT(scans, 500);
    ASSERT_FALSE(jpeg.empty());
    // The file is valid: TurboJPEG without the scan limit decodes it.
    tjhandle handle = tjInitDecompress();
    std::vector<BYTE> out(32 * 32 * 3);
    EXPECT_EQ(tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), 32, 0, 32, TJPF_BGR, 0),
              0);
    tjDestroy(handle);
    GpBitmap* bitmap = nullptr;
    EXPECT_EQ(DecodeBytes(jpeg, &bitmap), InvalidParameter);
    EXPECT_EQ(bitmap, nullptr);
}

// The work bound of progressive images: pixels x scans up to 100 M pass, beyond is refused
// before decoding; baseline images of any allowed size pass.
TEST_F(GdipJpegTest, ProgressiveWorkIsBounded) {
    struct Case {
        const char* what;
        std::vector<BYTE> jpeg;
        Status want;
    };
    const Case cases[] = {
        {"320x240, 500 scans", tstest::ProgressiveJpeg(320, 240, 500), Ok},
        {"1920x1080 baseline", tstest::TurboJpeg(1920, 1080, TJSAMP_444, false, false), Ok},
        {"1920x1080 progressive", tstest::TurboJpeg(1920, 1080, TJSAMP_420, true, false), Ok},
        {"4096x2048, 11 scans (92 M)", tstest::ProgressiveJpeg(4096, 2048, 11), Ok},
        {"4096x2048, 12 scans (101 M)", tstest::ProgressiveJpeg(4096, 2048, 12), ValueOverflow},
        {"2048x2048, 300 scans", tstest::ProgressiveJpeg(2048, 2048, 300), ValueOverflow},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.jpeg.empty()) << c.what;
        GpBitmap* bitmap = nullptr;
        EXPECT_EQ(DecodeBytes(c.jpeg, &bitmap), c.want) << c.what;
        EXPECT_EQ(bitmap != nullptr, c.want == Ok) << c.what;
        if (bitmap) GdipDisposeImage(bitmap);
    }
}

// Random damage never crashes or gives a picture of another size; run under the sanitizer
// builds this also shows reads and writes out of bounds.
TEST_F(GdipJpegTest, RandomDamageFailsCleanly) {
    const auto jpeg = tstest::FfmpegJpeg(64, 48, "yuvj422p");
    const auto progressive = tstest::TurboJpeg(64, 48, TJSAMP_420, true, false);
    ASSERT_FALSE(jpeg.empty());
    std::mt19937 rng(5);
    int decoded = 0, refused = 0;
    for (const auto* base : {&jpeg, &progressive})
        for (int round = 0; round < 1500; ++round) {
            std::vector<BYTE> b = *base;
            const int edits = 1 + int(rng() % 8);
            for (int e = 0; e < edits; ++e) b[2 + rng() % (b.size() - 2)] = BYTE(rng());
            if (rng() % 4 == 0) b.resize(2 + rng() % (b.size() - 2));
            GpBitmap* bitmap = nullptr;
            const Status st = DecodeBytes(b, &bitmap);
            if (st == Ok) {
                UINT w = 0, h = 0;
                GdipGetImageWidth(bitmap, &w);
                GdipGetImageHeight(bitmap, &h);
                EXPECT_LE(w, 8192u);
                EXPECT_LE(h, 8192u);
                GdipDisposeImage(bitmap);
                ++decoded;
            } else {
                EXPECT_EQ(bitmap, nullptr);
                ++refused;
            }
        }
    EXPECT_GT(refused, 0);
    RecordProperty("decoded", decoded);
}

// The flipped decode holds the upright decode's rows in reverse order, byte for byte, in every
// layout the decoder takes and at a DCT scale.
TEST_F(GdipJpegTest, FlippedDecodeIsTheUprightDecodeReversed) {
    struct {
        std::vector<BYTE> jpeg;
        const char* what;
    } cases[] = {
        {tstest::FfmpegJpeg(320, 240), "320x240"},
        {tstest::FfmpegJpeg(640, 480), "640x480, half scale"},
        {tstest::TurboJpeg(64, 48, TJSAMP_420, true, false), "progressive"},
        {tstest::TurboJpeg(64, 48, TJSAMP_444, false, true), "CMYK"},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.jpeg.empty()) << c.what;
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, c.jpeg.size());
        std::memcpy(GlobalLock(block), c.jpeg.data(), c.jpeg.size());
        GlobalUnlock(block);
        IStream* stream = nullptr;
        ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
        GpBitmap* flipped = nullptr;
        ASSERT_EQ(TsGdipCreateBitmapFromStreamFitFlipped(stream, 320, 240, &flipped), Ok) << c.what;
        stream->Release();
        GpBitmap* upright = nullptr;
        ASSERT_EQ(DecodeBytes(c.jpeg, &upright, 320, 240), Ok) << c.what;
        const tstest::Pixels24 a = tstest::Read24(upright), b = tstest::Read24(flipped);
        ASSERT_EQ(a.width, b.width) << c.what;
        ASSERT_EQ(a.height, b.height) << c.what;
        const size_t row = size_t(a.width) * 3;
        for (UINT y = 0; y < a.height; ++y)
            ASSERT_EQ(std::memcmp(a.At(0, y), b.At(0, a.height - 1 - y), row), 0)
                << c.what << " row " << y;
        GdipDisposeImage(upright);
        GdipDisposeImage(flipped);
    }
}

TEST_F(GdipJpegTest, StreamIsReadFromItsPosition) {
    const auto jpeg = tstest::FfmpegJpeg(32, 16);
    ASSERT_FALSE(jpeg.empty());
    std::vector<BYTE> prefixed(5 + jpeg.size(), 0x55);
    std::copy(jpeg.begin(), jpeg.end(), prefixed.begin() + 5);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, prefixed.size());
    std::memcpy(GlobalLock(block), prefixed.data(), prefixed.size());
    GlobalUnlock(block);
    IStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, TRUE, &stream), S_OK);
    LARGE_INTEGER skip{};
    skip.QuadPart = 5;
    ASSERT_EQ(stream->Seek(skip, STREAM_SEEK_SET, nullptr), S_OK);
    GpBitmap* bitmap = nullptr;
    ASSERT_EQ(GdipCreateBitmapFromStream(stream, &bitmap), Ok);
    UINT w = 0;
    GdipGetImageWidth(bitmap, &w);
    EXPECT_EQ(w, 32u);
    GdipDisposeImage(bitmap);
    EXPECT_EQ(GdipCreateBitmapFromStream(nullptr, &bitmap), InvalidParameter);
    stream->Release();
}
