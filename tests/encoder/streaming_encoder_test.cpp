// StreamingEncoder end to end: bitmaps in, files checked by ffprobe and ffmpeg out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tscom/com.h>
#include <tsencoder/streaming_encoder.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "bitmap_frames.h"
#include "media_probe.h"
#include "test_pattern.h"

namespace {

using TsEncoder::StreamingEncoder;

constexpr uint64_t kFrame = 400000;

std::u16string Wide(const std::string& s) {
    return TsUtf8ToUtf16(s);
}

// Encodes frame f of the moving pattern from a fresh bitmap.
void EncodePattern(StreamingEncoder& enc, int f, uint64_t time) {
    // EncodeFrame flips the rows in the caller's memory, so each frame gets pixels of its own. px
    // is declared before the bitmap that wraps it and is therefore destroyed after it.
    auto px = tstest::MovingPattern(f);
    auto bm = tstest::WrapPixels(px);
    enc.EncodeFrame(*bm, time);
}

size_t FolderEntries(const std::string& dir) {
    return size_t(std::distance(std::filesystem::directory_iterator(dir),
                                std::filesystem::directory_iterator()));
}

class StreamingEncoderTest : public ::testing::Test {
  protected:
    tstest::TempDir dir_;
};

TEST_F(StreamingEncoderTest, TenSecondsOfMovingPictureAsFfprobeSeesThem) {
    std::string path = dir_ / "moving.mp4";
    StreamingEncoder enc;
    ASSERT_EQ(enc.Init(Wide(path)), 1);
    // Stamps run from 10000000 (one second) to 109600000 for frame 249. The file must keep that
    // offset.
    for (int f = 0; f < 250; ++f) EncodePattern(enc, f, 10000000 + f * kFrame);
    enc.Finish();

    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.stream["codec_name"], "h264");
    EXPECT_EQ(probe.stream["width"], "320");
    EXPECT_EQ(probe.stream["height"], "240");
    ASSERT_EQ(probe.packets.size(), 250u);
    for (size_t i = 0; i < probe.packets.size(); ++i) {
        EXPECT_EQ(probe.packets[i].pts, int64_t(10000000 + i * kFrame)) << "frame " << i;
        // A key frame every 25 frames is one for each second of picture: frames 0, 25, 50 and so
        // on.
        EXPECT_EQ(probe.packets[i].key, i % 25 == 0) << "frame " << i;
    }
    // The bit rate may miss the default of 800000 by 15 percent, so 680000 to 920000 passes.
    EXPECT_NEAR(probe.BitRate(), 800000, 120000);
    tstest::DecodedVideo video = tstest::DecodeFile(path, 320, 240);
    EXPECT_TRUE(video.ok) << video.errors;
    EXPECT_EQ(video.frames.size(), 250u);
}

// Top red, then green, white, bottom blue; checked inside each band, away from chroma edges.
void ExpectBands(const tstest::DecodedVideo& v, size_t f, bool upright) {
    // Rows 8 to 51 and 188 to 231 lie 8 rows in from the top and bottom of the 240-row picture. An
    // upside-down frame just swaps the two ranges. Channel 2 is red and channel 0 blue, as bytes
    // are in B, G, R order; the middle bands are not measured.
    int redRows = upright ? 8 : 188, blueRows = upright ? 188 : 8;
    EXPECT_NEAR(v.Mean(f, 2, redRows, redRows + 44), 255, 12) << "frame " << f;
    EXPECT_NEAR(v.Mean(f, 0, redRows, redRows + 44), 0, 12) << "frame " << f;
    EXPECT_NEAR(v.Mean(f, 0, blueRows, blueRows + 44), 255, 12) << "frame " << f;
    EXPECT_NEAR(v.Mean(f, 2, blueRows, blueRows + 44), 0, 12) << "frame " << f;
}

TEST_F(StreamingEncoderTest, PictureComesBackUprightAndTheBitmapStaysFlipped) {
    std::string path = dir_ / "bands.mp4";
    StreamingEncoder enc;
    ASSERT_EQ(enc.Init(Wide(path)), 1);
    const auto upright = tstest::BandsPattern();
    const auto flipped = tstest::FlipRows(upright);

    // A fresh bitmap each time: every frame upright.
    for (int f = 0; f < 2; ++f) {
        // A copy, because the flip happens in this memory and upright is still needed for the
        // comparisons below.
        auto px = upright;
        auto bm = tstest::WrapPixels(px);
        enc.EncodeFrame(*bm, f * kFrame);
        EXPECT_EQ(px, flipped) << "frame " << f;
    }
    // The same bitmap twice: the second time it is flipped back before its rows are taken, so
    // that frame comes out upside down, as the caller's bitmap was at the call.
    auto px = upright;
    auto bm = tstest::WrapPixels(px);
    enc.EncodeFrame(*bm, 2 * kFrame);
    enc.EncodeFrame(*bm, 3 * kFrame);
    // Two flips cancel out, so the caller's pixels are back as they began.
    EXPECT_EQ(px, upright);
    // A bitmap in memory of its own.
    Gdiplus::Bitmap own(320, 240, Gdiplus::PixelFormat32bppARGB);
    Gdiplus::BitmapData data{};
    Gdiplus::Rect all(0, 0, 320, 240);
    ASSERT_EQ(own.LockBits(&all, Gdiplus::ImageLockModeWrite, Gdiplus::PixelFormat32bppARGB, &data),
              Gdiplus::Ok);
    for (int y = 0; y < 240; ++y) {
        // Target rows are placed by the stride the lock returned, which need not be the 1280 bytes
        // of a packed row; source rows are always 1280 apart.
        std::memcpy(static_cast<uint8_t*>(data.Scan0) + y * data.Stride, &upright[y * 1280], 1280);
    }
    own.UnlockBits(&data);
    enc.EncodeFrame(own, 4 * kFrame);
    // Caller memory with bottom-up rows (negative stride): the same picture.
    auto bottomUp = flipped;
    // The first picture row is the last one in memory, at byte 305920, and each following row lies
    // 1280 bytes lower. The memory holds the flipped picture, so read this way it is upright.
    Gdiplus::Bitmap dib(320, 240, -1280, Gdiplus::PixelFormat32bppRGB, &bottomUp[239 * 1280]);
    enc.EncodeFrame(dib, 5 * kFrame);
    enc.Finish();

    tstest::DecodedVideo video = tstest::DecodeFile(path, 320, 240);
    ASSERT_TRUE(video.ok) << video.errors;
    ASSERT_EQ(video.frames.size(), 6u);
    ExpectBands(video, 0, true);
    ExpectBands(video, 1, true);
    ExpectBands(video, 2, true);
    ExpectBands(video, 3, false);
    ExpectBands(video, 4, true);
    ExpectBands(video, 5, true);
}

TEST_F(StreamingEncoderTest, NonIncreasingTimeStampLosesOnlyThatFrame) {
    std::string path = dir_ / "stamps.mp4";
    StreamingEncoder enc;
    ASSERT_EQ(enc.Init(Wide(path)), 1);
    // Seven stamps, two of them refused: the second 400000 equals the one before it, and 200000
    // goes backwards. The other five must keep their own times, with no gap closed or shifted.
    const uint64_t stamps[] = {0, kFrame, kFrame, kFrame / 2, 2 * kFrame, 3 * kFrame, 4 * kFrame};
    for (size_t i = 0; i < std::size(stamps); ++i) EncodePattern(enc, int(i), stamps[i]);
    enc.Finish();
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    ASSERT_EQ(probe.packets.size(), 5u);
    const int64_t kept[] = {0, kFrame, 2 * kFrame, 3 * kFrame, 4 * kFrame};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(probe.packets[i].pts, kept[i]);
    // Decoding shows that the refused frames left no hole in the stream: later pictures do not
    // depend on them.
    tstest::DecodedVideo video = tstest::DecodeFile(path, 320, 240);
    EXPECT_TRUE(video.ok) << video.errors;
    EXPECT_EQ(video.frames.size(), 5u);
}

TEST_F(StreamingEncoderTest, PathsWithoutAWriterGiveZeroAndCreateNothing) {
    // Serves twice: as a file standing where one of the paths needs a directory, and as the single
    // entry the folder may hold at the end.
    std::ofstream(dir_ / "plain.txt") << "x";
    const std::u16string tooLong = Wide(dir_.path() + "/") + std::u16string(256, u'a') + u".mp4";
    // The cases are an unknown extension, a missing folder, a file used as a folder, an empty
    // path, one over the length limit and one with a zero inside. The last must not be cut at the
    // zero, which would create a.mp4.
    const std::u16string cases[] = {
        Wide(dir_ / "clip.xyz"),
        Wide(dir_ / "missing/clip.mp4"),
        Wide(dir_ / "plain.txt/clip.mp4"),
        u"",
        tooLong,
        Wide(dir_ / "a.mp4") + u'\0' + u"b.mp4",
    };
    for (const auto& path : cases) {
        StreamingEncoder enc;
        EXPECT_EQ(enc.Init(path), 0) << TsUtf16ToUtf8(path);
        // Nothing written, though the bitmap is still flipped.
        auto px = tstest::BandsPattern();
        auto bm = tstest::WrapPixels(px);
        enc.EncodeFrame(*bm, 0);
        EXPECT_EQ(px, tstest::FlipRows(tstest::BandsPattern()));
        enc.Finish();
    }
    StreamingEncoder enc;
    // The cast picks the overload taking a pointer; a null path must give 0 like the others.
    EXPECT_EQ(enc.Init(static_cast<const WCHAR*>(nullptr)), 0);
    EXPECT_EQ(FolderEntries(dir_.path()), 1u);
}

TEST_F(StreamingEncoderTest, UnwritableDirectoryGivesZeroAndCreatesNothing) {
    // Root may write in spite of the mode bits, so the folder below would not be locked.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    const std::string locked = dir_ / "locked";
    // Mode 0555 allows listing and entering but not creating files, so the folder exists and only
    // the creation fails.
    ASSERT_EQ(mkdir(locked.c_str(), 0555), 0);
    for (const char* name : {"clip.mp4", "clip.mkv"}) {
        StreamingEncoder enc;
        EXPECT_EQ(enc.Init(Wide(locked + "/" + name)), 0) << name;
        EncodePattern(enc, 0, 0);
        enc.Finish();
    }
    EXPECT_EQ(FolderEntries(locked), 0u);
    // Gives the owner write permission back before the temporary folder is cleaned up. The loop
    // uses only EXPECT, so a failure there still reaches this line.
    chmod(locked.c_str(), 0755);
}

TEST_F(StreamingEncoderTest, LongestPathThatFitsAndNonAsciiNamesWork) {
    std::string base = dir_.path() + "/";
    // 255 UTF-16 units in all.
    std::string longest = base + std::string(255 - base.size() - 4, 'v') + ".mkv";
    // The length above was computed in bytes, which equals UTF-16 units only while the temporary
    // folder's path is ASCII. 255 units plus the closing zero make 256.
    ASSERT_EQ(Wide(longest).size(), 255u);
    std::string accented = base + "vid\xC3\xA9o \xE6\x97\xA5\xE6\x9C\xAC.mp4";  // "vidéo 日本.mp4"
    for (const std::string& path : {longest, accented}) {
        StreamingEncoder enc;
        ASSERT_EQ(enc.Init(Wide(path)), 1) << path;
        for (int f = 0; f < 3; ++f) EncodePattern(enc, f, f * kFrame);
        enc.Finish();
        tstest::Probe probe = tstest::ProbeFile(path);
        EXPECT_TRUE(probe.ok) << probe.errors;
        EXPECT_EQ(probe.packets.size(), 3u) << path;
    }
}

TEST_F(StreamingEncoderTest, BitmapsOutsideTheFrameContractAreLeftUntouched) {
    std::string path = dir_ / "contract.mp4";
    StreamingEncoder enc;
    ASSERT_EQ(enc.Init(Wide(path)), 1);
    auto big = tstest::MovingPattern(0, 640, 480);
    // Kept for comparison: a refused bitmap must not even be flipped.
    auto bigCopy = big;
    auto bigBm = tstest::WrapPixels(big, 640, 480);
    enc.EncodeFrame(*bigBm, 0);
    EXPECT_EQ(big, bigCopy);
    // 320x240 at 24 bits per pixel: 230,400 bytes, fewer than a frame.
    std::vector<uint8_t> rgb24(960 * 240);
    // Multiplying by 7 makes rows differ, so a flip could not go unnoticed: row 0 starts with 0,
    // row 1 with 64 (960 x 7 modulo 256) and the last row with 192.
    for (size_t i = 0; i < rgb24.size(); ++i) rgb24[i] = uint8_t(i * 7);
    auto rgb24Copy = rgb24;
    Gdiplus::Bitmap small(320, 240, 960, Gdiplus::PixelFormat24bppRGB, rgb24.data());
    enc.EncodeFrame(small, kFrame);
    EXPECT_EQ(rgb24, rgb24Copy);
    EncodePattern(enc, 1, 2 * kFrame);
    enc.Finish();
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    // Of three frames offered only the last fits, and it keeps its own time: the refused ones
    // neither count nor shift it.
    ASSERT_EQ(probe.packets.size(), 1u);
    EXPECT_EQ(probe.packets[0].pts, int64_t(2 * kFrame));
}

TEST_F(StreamingEncoderTest, SizedFileTakesBitmapsOfItsSizeOnly) {
    std::string path = dir_ / "hd.mp4";
    StreamingEncoder enc;
    EXPECT_EQ(enc.FrameWidth(), 320);
    ASSERT_EQ(enc.Init(Wide(path), 1280, 720), 1);
    EXPECT_EQ(enc.FrameWidth(), 1280);
    EXPECT_EQ(enc.FrameHeight(), 720);
    // The default size, and one pixel off, are outside this file's frame contract: untouched.
    for (auto [w, h] : {std::pair{320, 240}, std::pair{1280, 719}, std::pair{1279, 720}}) {
        auto px = tstest::MovingPattern(0, w, h);
        auto copy = px;
        auto bm = tstest::WrapPixels(px, w, h);
        enc.EncodeFrame(*bm, 0);
        EXPECT_EQ(px, copy) << w << "x" << h;
    }
    // A bitmap of the wrong size is skipped silently and not recorded as a failure.
    EXPECT_EQ(enc.LastError(), S_OK);
    for (int f = 0; f < 3; ++f) {
        auto px = tstest::BandsPattern(1280, 720);
        auto bm = tstest::WrapPixels(px, 1280, 720);
        enc.EncodeFrame(*bm, (f + 1) * kFrame);
        EXPECT_EQ(px, tstest::FlipRows(tstest::BandsPattern(1280, 720), 1280));
    }
    enc.Finish();
    EXPECT_EQ(enc.LastError(), S_OK);
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.stream["width"], "1280");
    EXPECT_EQ(probe.stream["height"], "720");
    ASSERT_EQ(probe.packets.size(), 3u);
    // Converts ticks of the file's time base back to units of 100 ns, so the check holds whatever
    // base the file uses. With a base of 1/90000, for instance, 3600 ticks would give 400000.
    EXPECT_EQ(probe.packets[0].pts * 10000000 / probe.TimeBaseDen(), int64_t(kFrame));
    tstest::DecodedVideo video = tstest::DecodeFile(path, 1280, 720);
    ASSERT_EQ(video.frames.size(), 3u) << video.errors;
    // Bands top to bottom: red, green, white, blue.
    EXPECT_GT(video.Mean(2, 2, 10, 170), 200);
    EXPECT_LT(video.Mean(2, 0, 10, 170), 50);
    EXPECT_GT(video.Mean(2, 0, 550, 710), 200);
    EXPECT_LT(video.Mean(2, 2, 550, 710), 50);

    // A later Init without a size is the default file again.
    ASSERT_EQ(enc.Init(Wide(dir_ / "default.mp4")), 1);
    EXPECT_EQ(enc.FrameWidth(), 320);
    EXPECT_EQ(enc.FrameHeight(), 240);
    // The rate does not grow in step with the area: 1920 x 1080 has 27 times the pixels of 320 x
    // 240 but gets 10 times the rate.
    EXPECT_EQ(StreamingEncoder::DefaultBitRate(1920, 1080), 8000000);
    EXPECT_EQ(StreamingEncoder::DefaultBitRate(320, 240), 800000);
}

TEST_F(StreamingEncoderTest, CallsBeforeInitAndAfterFinishWriteNothing) {
    StreamingEncoder fresh;
    auto px = tstest::BandsPattern();
    auto bm = tstest::WrapPixels(px);
    fresh.EncodeFrame(*bm, 0);
    EXPECT_EQ(px, tstest::BandsPattern());  // no encoder yet: not even flipped
    fresh.Finish();

    std::string path = dir_ / "finished.mp4";
    StreamingEncoder enc;
    ASSERT_EQ(enc.Init(Wide(path)), 1);
    EncodePattern(enc, 0, 0);
    enc.Finish();
    // This bitmap was left alone by the encoder without Init, so this call is its first flip. A
    // finished encoder still flips, unlike one that was never initialised.
    enc.EncodeFrame(*bm, kFrame);
    EXPECT_EQ(px, tstest::FlipRows(tstest::BandsPattern()));  // flipped, but not written
    enc.Finish();
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.packets.size(), 1u);
}

// Follows one encoder through three files. Init has to finalise the file in progress before
// opening the next, while the last time stamp lives on in the encoder and sets the duration of the
// next file's first frame.
TEST_F(StreamingEncoderTest, SecondInitCompletesTheFirstFileAndCarriesTheLastTimeStamp) {
    std::string first = dir_ / "first.mp4", second = dir_ / "second.mp4";
    StreamingEncoder enc;
    ASSERT_EQ(enc.Init(Wide(first)), 1);
    for (int f = 0; f < 30; ++f) EncodePattern(enc, f, f * kFrame);  // last stamp 11.6 M
    ASSERT_EQ(enc.Init(Wide(second)), 1);
    // One frame: its duration is measured back to the first file's last time stamp.
    EncodePattern(enc, 0, 15000000);
    enc.Finish();

    tstest::Probe a = tstest::ProbeFile(first), b = tstest::ProbeFile(second);
    ASSERT_TRUE(a.ok) << a.errors;
    ASSERT_TRUE(b.ok) << b.errors;
    EXPECT_EQ(a.packets.size(), 30u);  // the last fragment is there: the file was finalised
    ASSERT_EQ(b.packets.size(), 1u);
    EXPECT_EQ(b.packets[0].pts, 15000000);
    // The last stamp of the first file is 29 x 400000 = 11600000, so the single frame lasts
    // 15000000 - 11600000 = 3400000. The stream's length counts from zero: 15000000 + 3400000 =
    // 18400000.
    EXPECT_EQ(b.stream["duration_ts"], std::to_string(15000000 + (15000000 - 29 * kFrame)));

    // Again on the same path: the new file replaces the finished one.
    ASSERT_EQ(enc.Init(Wide(first)), 1);
    for (int f = 0; f < 5; ++f) EncodePattern(enc, f, 20000000 + f * kFrame);
    enc.Finish();
    a = tstest::ProbeFile(first);
    ASSERT_TRUE(a.ok) << a.errors;
    // Five packets and not 35: the earlier contents are gone, not appended to.
    EXPECT_EQ(a.packets.size(), 5u);
}

TEST_F(StreamingEncoderTest, DestructionCompletesAFileStillBeingWritten) {
    std::string path = dir_ / "dropped.mp4";
    {
        StreamingEncoder enc;
        ASSERT_EQ(enc.Init(Wide(path)), 1);
        // 30 frames run past the key frame at 25, so the last five sit in a part that is written
        // only when the file is completed. Finish is never called; the destructor has to do it.
        for (int f = 0; f < 30; ++f) EncodePattern(enc, f, f * kFrame);
    }
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.packets.size(), 30u);
}

TEST_F(StreamingEncoderTest, RecordingKilledAfterFiveSecondsKeepsAtLeastFourSeconds) {
    std::string path = dir_ / "killed.mp4";
    const std::string helper = RECORD_HELPER;
    // The helper's output comes back through this pipe, so the five seconds start when recording
    // has really begun and not at the fork.
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        // Sixty seconds is far longer than the test waits, so the helper cannot finish its file by
        // itself before it is killed.
        execl(helper.c_str(), helper.c_str(), path.c_str(), "60", static_cast<char*>(nullptr));
        // Reached only if the helper could not be started. _exit leaves without running the
        // destructors and exit handlers copied from the test process.
        _exit(127);
    }
    // The parent must drop its copy of the write end, or read would wait for ever when the helper
    // ends without printing. With it closed, that case gives 0 bytes and fails the assertion
    // below.
    close(out[1]);
    char line[16] = {};
    // Reading one byte less than the zeroed buffer keeps the text terminated.
    ssize_t got = read(out[0], line, sizeof line - 1);
    close(out[0]);
    ASSERT_GT(got, 0) << "helper did not start: " << helper;
    ASSERT_EQ(std::string(line), "recording\n");
    std::this_thread::sleep_for(std::chrono::seconds(5));
    // SIGKILL cannot be caught, so neither Finish nor a destructor runs in the helper.
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Makes sure the helper was still recording: had it ended earlier, the status would show an
    // exit instead of this signal.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

    // The process may have died in the middle of writing a fragment; what ffprobe reads up to
    // there must hold at least four seconds.
    tstest::Probe probe = tstest::ProbeFile(path);
    EXPECT_EQ(probe.stream["codec_name"], "h264");
    // Five seconds at 25 frames a second are about 125 frames; 100 of them, four seconds, must be
    // readable. probe.ok is not checked, since a fragment cut short may be reported as an error.
    EXPECT_GE(probe.packets.size(), 100u);
    EXPECT_GE(probe.Span(), 4.0);
    tstest::DecodedVideo video = tstest::DecodeFile(path, 320, 240);
    EXPECT_GE(video.frames.size(), 100u);
}

}  // namespace
