// libTsEncoder's C interface: rows with any stride, times, refused arguments and the last error.
#include <gtest/gtest.h>
#include <tscom/com.h>
#include <tsencoder/ts_encoder.h>
#include <tsmf/errors.h>

#include <vector>

#include "c_abi_host.h"
#include "media_probe.h"
#include "test_pattern.h"
#include "x264_settings.h"

namespace {

// Records red-over-blue frames through the encoder's C interface, then probes and decodes the
// files to check times, sizes, bit rates and orientation. Whole recordings go through the host
// compiled as C, while the tests of refused arguments call the interface directly and read the
// last error after a call. Files must be finished, by TsEncoderFinish or TsEncoderDestroy, before
// they are probed. Times are in units of 100 ns, so a frame of 400000 lasts 40 ms.
constexpr uint64_t kFrame = 400000;

// The result points into s. A temporary string is enough as an argument, since it lives until the
// full expression with the call ends.
const uint16_t* Units(const std::u16string& s) {
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

class CAbiTest : public ::testing::Test {
  protected:
    tstest::TempDir dir_;
};

TEST_F(CAbiTest, RowsOfAnyStrideComeOutUprightAtTheirTimes) {
    // A row of 320 pixels takes 1280 bytes, so 1600 leaves 320 bytes of padding and -1344 leaves
    // 64. A negative stride means the first row lies at the end of the memory.
    for (int32_t stride : {1280, 1600, -1280, -1344}) {
        std::string path = dir_ / ("stride" + std::to_string(stride) + ".mkv");
        ASSERT_EQ(RecordBandsFromC(Units(TsUtf8ToUtf16(path)), stride, 10, 5000000, kFrame), S_OK)
            << stride;
        tstest::Probe probe = tstest::ProbeFile(path);
        ASSERT_TRUE(probe.ok) << probe.errors;
        ASSERT_EQ(probe.packets.size(), 10u) << stride;
        for (size_t i = 0; i < 10; ++i) {
            // Converts ticks to 100 ns units: with 1000 ticks a second, a pts of 540 gives
            // 5400000, the time expected of frame 1.
            EXPECT_EQ(probe.packets[i].pts * 10000000 / probe.TimeBaseDen(),
                      int64_t(5000000 + i * kFrame))
                << stride;
        }
        tstest::DecodedVideo video = tstest::DecodeFile(path, 320, 240);
        ASSERT_EQ(video.frames.size(), 10u) << video.errors;
        // Channel 2 is red and channel 0 is blue. Rows 10 to 110 and 130 to 230 keep clear of the
        // colour edge at row 120, where compression mixes the two.
        EXPECT_GT(video.Mean(9, 2, 10, 110), 200) << stride;  // red on top
        EXPECT_LT(video.Mean(9, 0, 10, 110), 50) << stride;
        EXPECT_GT(video.Mean(9, 0, 130, 230), 200) << stride;  // blue below
        EXPECT_LT(video.Mean(9, 2, 130, 230), 50) << stride;
    }
}

TEST_F(CAbiTest, RefusedArgumentsWriteNothingAndAreReported) {
    const std::u16string path = TsUtf8ToUtf16(dir_ / "refused.mp4");
    std::vector<uint8_t> frame = tstest::BandsPattern();

    // No handle at all.
    EXPECT_EQ(TsEncoderInit(nullptr, Units(path)), 0);
    // A null handle has nowhere to store an error, so these calls must simply return, and
    // TsEncoderLastError answers E_POINTER for the handle itself.
    TsEncoderWriteRows(nullptr, frame.data(), 1280, 0, 0);
    TsEncoderFinish(nullptr);
    EXPECT_EQ(TsEncoderLastError(nullptr), E_POINTER);
    TsEncoderDestroy(nullptr);

    TsEncoderHandle* encoder = TsEncoderCreate();
    ASSERT_NE(encoder, nullptr);
    // Without a started file, both calls are ignored and leave no error behind.
    TsEncoderWriteRows(encoder, frame.data(), 1280, 0, 0);  // before Init
    TsEncoderFinish(encoder);
    EXPECT_EQ(TsEncoderLastError(encoder), S_OK);
    EXPECT_EQ(TsEncoderInit(encoder, nullptr), 0);
    EXPECT_EQ(TsEncoderLastError(encoder), E_INVALIDARG);

    ASSERT_EQ(TsEncoderInit(encoder, Units(path)), 1);
    TsEncoderWriteRows(encoder, nullptr, 1280, 0, kFrame);
    EXPECT_EQ(TsEncoderLastError(encoder), E_POINTER);
    // The same handle starts a file again with no TsEncoderFinish in between.
    ASSERT_EQ(TsEncoderInit(encoder, Units(path)), 1);
    // 1276 is 4 bytes short of the 1280 that a row of 320 pixels needs.
    TsEncoderWriteRows(encoder, frame.data(), 1276, 0, kFrame);  // rows would overlap
    EXPECT_EQ(TsEncoderLastError(encoder), E_INVALIDARG);
    // The refused rows did not end the file: this frame is still taken.
    TsEncoderWriteRows(encoder, frame.data(), 1280, kFrame, kFrame);
    TsEncoderDestroy(encoder);  // finishes the file

    tstest::Probe probe = tstest::ProbeFile(TsUtf16ToUtf8(path));
    ASSERT_TRUE(probe.ok) << probe.errors;
    // One packet proves that none of the refused writes left a frame. Its pts is compared
    // unscaled, so the mp4's ticks must themselves be 100 ns.
    ASSERT_EQ(probe.packets.size(), 1u);
    EXPECT_EQ(probe.packets[0].pts, int64_t(kFrame));
}

TEST_F(CAbiTest, SizedFilesHaveTheirSizeBitRateAndUprightPictures) {
    struct Case {
        int32_t width, height, bitRate, stride;
        // The rate expected in the x264 settings, in kilobits. 640x480 has four times the pixels
        // of 320x240, so 800 becomes 3200; 1280x720 has twelve times, and 9600 is cut to 8000.
        long x264Kbps;
    } cases[] = {
        {1280, 720, 0, 1280 * 4, 8000},              // the default, capped
        {1280, 720, 2000000, -1280 * 4 - 64, 2000},  // padded, bottom-up memory
        {640, 480, 0, 640 * 4, 3200},                // the default, scaled with the pixels
        {320, 240, 0, 1280, 800},                    // TsEncoderInit
    };
    for (const Case& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + "-" +
                                 std::to_string(c.bitRate) + ".mp4";
        const std::string path = dir_ / name;
        ASSERT_EQ(RecordSizedBandsFromC(Units(TsUtf8ToUtf16(path)), c.width, c.height, c.bitRate,
                                        c.stride, 5, 0, kFrame),
                  S_OK)
            << name;
        tstest::Probe probe = tstest::ProbeFile(path);
        ASSERT_TRUE(probe.ok) << probe.errors;
        EXPECT_EQ(probe.stream["width"], std::to_string(c.width)) << name;
        EXPECT_EQ(probe.stream["height"], std::to_string(c.height)) << name;
        EXPECT_EQ(probe.packets.size(), 5u) << name;
        EXPECT_EQ(tstest::X264Option(path, "bitrate"), c.x264Kbps) << name;
        tstest::DecodedVideo video = tstest::DecodeFile(path, c.width, c.height);
        ASSERT_EQ(video.frames.size(), 5u) << video.errors;
        // The bands stop four rows short of the edge at h / 2: for a height of 720, rows 4 to 356
        // are red and 364 to 716 blue.
        const int h = c.height;
        EXPECT_GT(video.Mean(4, 2, 4, h / 2 - 4), 200) << name;  // red on top
        EXPECT_LT(video.Mean(4, 0, 4, h / 2 - 4), 50) << name;
        EXPECT_GT(video.Mean(4, 0, h / 2 + 4, h - 4), 200) << name;  // blue below
        EXPECT_LT(video.Mean(4, 2, h / 2 + 4, h - 4), 50) << name;
    }
}

// The scale is 800000 bits for 76800 pixels. 400x300 has 120000 pixels and gives 1250000; 2x2
// gives 41.67, cut to 41. A side of 8192 is still in range, 8193 is not, and sizes out of range
// give 0.
TEST_F(CAbiTest, DefaultBitRateScalesWithThePixelCountUpToEightMegabits) {
    struct Case {
        int32_t width, height, bitRate;
    } cases[] = {{320, 240, 800000},    {640, 480, 3200000},  {160, 120, 200000},
                 {400, 300, 1250000},   {1280, 720, 8000000}, {1920, 1080, 8000000},
                 {8192, 8192, 8000000}, {2, 2, 41},           {0, 240, 0},
                 {320, -240, 0},        {8193, 2, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(TsEncoderDefaultBitRate(c.width, c.height), c.bitRate)
            << c.width << "x" << c.height;
    }
}

TEST_F(CAbiTest, SizesOutOfRangeAndRowsTooShortForTheSizeAreRefused) {
    TsEncoderHandle* encoder = TsEncoderCreate();
    ASSERT_NE(encoder, nullptr);
    struct Case {
        int32_t width, height, bitRate;
        HRESULT error;
    } refused[] = {{0, 720, 0, E_INVALIDARG},
                   {1280, -720, 0, E_INVALIDARG},
                   {8194, 720, 0, E_INVALIDARG},
                   {1280, 720, -1, E_INVALIDARG},
                   {1281, 720, 0, MF_E_INVALIDMEDIATYPE}};
    for (const Case& c : refused) {
        const std::string path = dir_ / ("refused" + std::to_string(c.width) + ".mp4");
        EXPECT_EQ(
            TsEncoderInitSize(encoder, Units(TsUtf8ToUtf16(path)), c.width, c.height, c.bitRate), 0)
            << c.width << "x" << c.height;
        EXPECT_EQ(TsEncoderLastError(encoder), c.error) << c.width << "x" << c.height;
        // The odd width 1281 lies within the range but is refused with a media type error. For
        // that case the test says nothing about whether a file is left.
        if (c.error == E_INVALIDARG) {
            EXPECT_FALSE(tstest::FileExists(path));
        }
    }

    // Rows of a 320x240 frame given to a 1280x720 file: too close together, nothing read.
    const std::string path = dir_ / "rows.mkv";
    // The handle that was refused five times still starts a file.
    ASSERT_EQ(TsEncoderInitSize(encoder, Units(TsUtf8ToUtf16(path)), 1280, 720, 0), 1);
    std::vector<uint8_t> small = tstest::BandsPattern();
    // A row of 1280 pixels needs 5120 bytes. The buffer holds 307200 bytes, while 720 rows at this
    // stride would span 921600, so the stride must be checked before any pixel is read.
    TsEncoderWriteRows(encoder, small.data(), 1280, 0, kFrame);
    EXPECT_EQ(TsEncoderLastError(encoder), E_INVALIDARG);
    std::vector<uint8_t> large = tstest::BandsPattern(1280, 720);
    TsEncoderWriteRows(encoder, large.data(), 1280 * 4, kFrame, kFrame);
    TsEncoderDestroy(encoder);
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    ASSERT_EQ(probe.packets.size(), 1u);
    // The accepted frame keeps its own time of 400000 although no frame at 0 was written.
    EXPECT_EQ(probe.packets[0].pts * 10000000 / probe.TimeBaseDen(), int64_t(kFrame));
}

}  // namespace
