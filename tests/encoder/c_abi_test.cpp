// libTsEncoder's C interface: rows with any stride, times, refused arguments and the last error.
#include <gtest/gtest.h>
#include <tscom/com.h>
#include <tsencoder/ts_encoder.h>

#include <vector>

#include "c_abi_host.h"
#include "media_probe.h"
#include "test_pattern.h"

namespace {

// 40 ms, or 25 frames a second, in units of 100 ns.
constexpr uint64_t kFrame = 400000;

// The result borrows the string's memory. A temporary argument is fine within one call, as it
// lives until the end of the full expression.
const uint16_t* Units(const std::u16string& s) {
    return reinterpret_cast<const uint16_t*>(s.c_str());
}

class CAbiTest : public ::testing::Test {
  protected:
    tstest::TempDir dir_;
};

TEST_F(CAbiTest, RowsOfAnyStrideComeOutUprightAtTheirTimes) {
    // 1280 is 320 pixels of 4 bytes with no gap and 1600 adds 320 bytes of padding. The negative
    // strides store the rows in reverse memory order, without and with padding.
    for (int32_t stride : {1280, 1600, -1280, -1344}) {
        std::string path = dir_ / ("stride" + std::to_string(stride) + ".mkv");
        ASSERT_EQ(RecordBandsFromC(Units(TsUtf8ToUtf16(path)), stride, 10, 5000000, kFrame), S_OK)
            << stride;
        tstest::Probe probe = tstest::ProbeFile(path);
        ASSERT_TRUE(probe.ok) << probe.errors;
        ASSERT_EQ(probe.packets.size(), 10u) << stride;
        for (size_t i = 0; i < 10; ++i) {
            // Packet times are in the file's own time base, so they are scaled to 100 ns first.
            // With a base of 1/1000, frame 1 has pts 540, and 540 * 10000000 / 1000 = 5,400,000.
            EXPECT_EQ(probe.packets[i].pts * 10000000 / probe.TimeBaseDen(),
                      int64_t(5000000 + i * kFrame))
                << stride;
        }
        tstest::DecodedVideo video = tstest::DecodeFile(path, 320, 240);
        ASSERT_EQ(video.frames.size(), 10u) << video.errors;
        // Channel 2 is red and channel 0 blue. Rows 10 to 109 and 130 to 229 keep ten rows away
        // from the colour change at row 120.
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
    TsEncoderWriteRows(nullptr, frame.data(), 1280, 0, 0);
    TsEncoderFinish(nullptr);
    EXPECT_EQ(TsEncoderLastError(nullptr), E_POINTER);
    TsEncoderDestroy(nullptr);

    TsEncoderHandle* encoder = TsEncoderCreate();
    ASSERT_NE(encoder, nullptr);
    // A write or finish without a started file is ignored and leaves no error behind.
    TsEncoderWriteRows(encoder, frame.data(), 1280, 0, 0);  // before Init
    TsEncoderFinish(encoder);
    EXPECT_EQ(TsEncoderLastError(encoder), S_OK);
    EXPECT_EQ(TsEncoderInit(encoder, nullptr), 0);
    EXPECT_EQ(TsEncoderLastError(encoder), E_INVALIDARG);

    ASSERT_EQ(TsEncoderInit(encoder, Units(path)), 1);
    TsEncoderWriteRows(encoder, nullptr, 1280, 0, kFrame);
    EXPECT_EQ(TsEncoderLastError(encoder), E_POINTER);
    ASSERT_EQ(TsEncoderInit(encoder, Units(path)), 1);
    // A row needs 320 * 4 = 1280 bytes, so 1276 is four too few.
    TsEncoderWriteRows(encoder, frame.data(), 1276, 0, kFrame);  // rows would overlap
    EXPECT_EQ(TsEncoderLastError(encoder), E_INVALIDARG);
    // A refused write does not end the recording: this one still goes into the open file.
    TsEncoderWriteRows(encoder, frame.data(), 1280, kFrame, kFrame);
    TsEncoderDestroy(encoder);  // finishes the file

    tstest::Probe probe = tstest::ProbeFile(TsUtf16ToUtf8(path));
    ASSERT_TRUE(probe.ok) << probe.errors;
    // Only the last write left a packet. The refused ones were stamped 0, so a pts of 400,000 also
    // tells which write it was.
    ASSERT_EQ(probe.packets.size(), 1u);
    EXPECT_EQ(probe.packets[0].pts, int64_t(kFrame));
}

}  // namespace
