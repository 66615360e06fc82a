// JpegPictureSize: the frame header's size from real encoders' files (baseline, progressive,
// with the EXIF and fill bytes cameras put before it), and no size from damaged ones.
#include "jpeg_picture_size.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jpeg_files.h"

namespace {

// Hands JpegPictureSize whole JPEG byte vectors and checks the width and height it reports.
// Encoded pictures must give back the size they were made with, also when a segment and fill bytes
// stand before the frame header. Cut, altered or hand-written bytes must make it return false and
// leave both outputs alone.
TEST(JpegPictureSizeTest, SizesOfRealFiles) {
    struct Case {
        const char* name;
        std::vector<BYTE> jpeg;
        LONG width, height;
    } cases[] = {
        {"ffmpeg 640 x 360", tstest::FfmpegJpeg(640, 360), 640, 360},
        {"ffmpeg 1920 x 1080", tstest::FfmpegJpeg(1920, 1080), 1920, 1080},
        {"progressive 321 x 241", tstest::TurboJpeg(321, 241, 0, true, false), 321, 241},
        {"cmyk 64 x 48", tstest::TurboJpeg(64, 48, 0, false, true), 64, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.jpeg.empty());
        LONG w = 0, h = 0;
        ASSERT_TRUE(JpegPictureSize(c.jpeg.data(), DWORD(c.jpeg.size()), &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

// An APP1 segment and fill bytes before the frame header, as camera firmwares write them.
TEST(JpegPictureSizeTest, SkipsSegmentsAndFillBytes) {
    std::vector<BYTE> jpeg = tstest::FfmpegJpeg(800, 600);
    ASSERT_GT(jpeg.size(), 2u);
    // The length 0x0008 counts its own two bytes plus the six of "Exif" and two zeros. The two
    // 0xFF at the end are fill, which join the next marker's own 0xFF in a run of three.
    std::vector<BYTE> app1 = {0xFF, 0xE1, 0x00, 0x08, 'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xFF};
    jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
    LONG w = 0, h = 0;
    ASSERT_TRUE(JpegPictureSize(jpeg.data(), DWORD(jpeg.size()), &w, &h));
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 600);
}

TEST(JpegPictureSizeTest, NoSizeFromDamagedFiles) {
    const std::vector<BYTE> good = tstest::FfmpegJpeg(64, 48);
    ASSERT_FALSE(good.empty());
    // Where the frame header is: find SOF0.
    size_t sof = 2;
    while (sof + 1 < good.size() && !(good[sof] == 0xFF && good[sof + 1] == 0xC0)) ++sof;
    // When no SOF0 is found, sof stops at size - 1 and the test ends here, before the cuts and the
    // writes at sof + 7 and sof + 8 could leave the vector.
    ASSERT_LT(sof + 9, good.size());
    struct Case {
        const char* name;
        std::vector<BYTE> bytes;
    } cases[] = {
        {"empty", {}},
        {"no SOI", std::vector<BYTE>(good.begin() + 2, good.end())},
        {"cut inside the frame header", std::vector<BYTE>(good.begin(), good.begin() + sof + 6)},
        {"cut before the frame header", std::vector<BYTE>(good.begin(), good.begin() + sof)},
        {"scan before any frame header", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 2, 3, 4, 5, 6}},
        {"segment longer than the file", {0xFF, 0xD8, 0xFF, 0xE0, 0x7F, 0xFF, 0, 0}},
        {"segment length below 2", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0, 0}},
        {"no marker after a segment", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x12, 0x34}},
        {"zero width",
         [&] {
             auto b = good;
             // Counted from the marker's 0xFF, bytes 5 and 6 are the height, 7 and 8 the width.
             // The cut at sof + 6 above therefore ends between the two height bytes.
             b[sof + 7] = b[sof + 8] = 0;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // -1 is no picture size, so a failed call that still wrote an output would show.
        LONG w = -1, h = -1;
        EXPECT_FALSE(JpegPictureSize(c.bytes.data(), DWORD(c.bytes.size()), &w, &h));
        EXPECT_EQ(w, -1);
        EXPECT_EQ(h, -1);
    }
}

}  // namespace
