// StreamingEncoder::LastError against real failures of the disk: a full device at set-up, while
// writing and while finalising, a file size limit, and failures the encoder finds itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tscom/com.h>
#include <tsencoder/streaming_encoder.h>
#include <unistd.h>

#include <filesystem>

#include "bitmap_frames.h"
#include "media_probe.h"
#include "test_pattern.h"

namespace {

using TsEncoder::StreamingEncoder;

constexpr uint64_t kFrame = 400000;
constexpr HRESULT kDiskFull = HRESULT(0x80070070);
constexpr HRESULT kFileTooLarge = HRESULT(0x800700DF);
constexpr HRESULT kInvalidTimeStamp = HRESULT(0xC00D36C0);

void EncodePattern(StreamingEncoder& enc, int f, uint64_t time) {
    auto px = tstest::MovingPattern(f);
    auto bm = tstest::WrapPixels(px);
    enc.EncodeFrame(*bm, time);
}

// Puts /dev/full under the descriptor this process holds open on path, so every later write to
// the file fails with ENOSPC as on a disk that has just filled up.
bool FillDiskUnder(const std::string& path) {
    const auto target = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (std::filesystem::read_symlink(entry.path(), ec) != target) continue;
        int fd = std::stoi(entry.path().filename().string());
        int full = open("/dev/full", O_WRONLY);
        if (full < 0) return false;
        bool done = dup2(full, fd) == fd;
        close(full);
        return done;
    }
    return false;
}

class WriteFailureTest : public ::testing::Test {
  protected:
    tstest::TempDir dir_;
};

TEST_F(WriteFailureTest, WholeFileReportsNoFailure) {
    StreamingEncoder enc;
    EXPECT_EQ(enc.LastError(), S_OK);  // before any Init
    std::string path = dir_ / "whole.mp4";
    ASSERT_EQ(enc.Init(TsUtf8ToUtf16(path)), 1);
    for (int f = 0; f < 30; ++f) EncodePattern(enc, f, f * kFrame);
    enc.Finish();
    EXPECT_EQ(enc.LastError(), S_OK);
}

TEST_F(WriteFailureTest, FullDeviceAtTheFirstPacket) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
    // The disk is full from the start of writing: the first packet (raw H.264) or fragment
    // (MP4) fails. The encoder never writes through a link, so /dev/full is put under the
    // file's descriptor rather than linked at its path.
    for (const char* name : {"full.mp4", "full.h264"}) {
        std::string path = dir_ / name;
        StreamingEncoder enc;
        ASSERT_EQ(enc.Init(TsUtf8ToUtf16(path)), 1) << name;
        ASSERT_TRUE(FillDiskUnder(path)) << name;
        for (int f = 0; f < 40; ++f) EncodePattern(enc, f, f * kFrame);
        enc.Finish();
        EXPECT_EQ(enc.LastError(), kDiskFull) << name;
    }
    // Linked at the path, /dev/full is refused at set-up.
    const std::string linked = dir_ / "linked.mp4";
    std::filesystem::create_symlink("/dev/full", linked);
    StreamingEncoder enc;
    EXPECT_EQ(enc.Init(TsUtf8ToUtf16(linked)), 0);
}

TEST_F(WriteFailureTest, DiskFillingUpKeepsTheWrittenPartPlayable) {
    // Full while frames still come, and full only when Finish drains the encoder.
    for (bool moreFrames : {true, false}) {
        std::string path = dir_ / (moreFrames ? "while-writing.mp4" : "at-finish.mp4");
        StreamingEncoder enc;
        ASSERT_EQ(enc.Init(TsUtf8ToUtf16(path)), 1);
        for (int f = 0; f < 50; ++f) EncodePattern(enc, f, f * kFrame);
        ASSERT_EQ(enc.LastError(), S_OK);
        ASSERT_TRUE(FillDiskUnder(path));
        if (moreFrames) {
            for (int f = 50; f < 100; ++f) EncodePattern(enc, f, f * kFrame);
            EXPECT_EQ(enc.LastError(), kDiskFull);
        } else {
            EXPECT_EQ(enc.LastError(), S_OK);
        }
        enc.Finish();
        EXPECT_EQ(enc.LastError(), kDiskFull) << path;

        tstest::Probe probe = tstest::ProbeFile(path);
        EXPECT_EQ(probe.stream["codec_name"], "h264") << probe.errors;
        ASSERT_GE(probe.packets.size(), 25u) << path;
        EXPECT_LT(probe.packets.size(), 50u) << path;
        // A prefix in decode order: pictures kept at their own times, the first ones all there.
        for (size_t i = 0; i < probe.packets.size(); ++i) {
            EXPECT_EQ(probe.packets[i].pts % int64_t(kFrame), 0) << path << " frame " << i;
            if (i < 25) {
                EXPECT_EQ(probe.packets[i].pts, int64_t(i * kFrame)) << path << " frame " << i;
            }
            if (i > 0) {
                EXPECT_GT(probe.packets[i].pts, probe.packets[i - 1].pts) << path;
            }
        }
        EXPECT_GE(tstest::DecodeFile(path, 320, 240).frames.size(), 25u) << path;
    }
}

TEST_F(WriteFailureTest, FileSizeLimitIsReportedAsFileTooLarge) {
    std::string path = dir_ / "limited.mp4";
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The limit makes writes past 64 KiB fail with EFBIG instead of raising SIGXFSZ.
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit limit = {64 * 1024, 64 * 1024};
        setrlimit(RLIMIT_FSIZE, &limit);
        StreamingEncoder enc;
        if (enc.Init(TsUtf8ToUtf16(path)) != 1) _exit(2);
        for (int f = 0; f < 250; ++f) EncodePattern(enc, f, f * kFrame);
        enc.Finish();
        _exit(enc.LastError() == kFileTooLarge ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(std::filesystem::file_size(path), 64u * 1024);
    EXPECT_GT(tstest::ProbeFile(path).packets.size(), 0u);
}

TEST_F(WriteFailureTest, FirstFailureIsKeptUntilTheNextInit) {
    StreamingEncoder enc;
    ASSERT_EQ(enc.Init(TsUtf8ToUtf16(dir_ / "stamps.mp4")), 1);
    EncodePattern(enc, 0, kFrame);
    EncodePattern(enc, 1, kFrame);  // refused: not after the previous time stamp
    EXPECT_EQ(enc.LastError(), kInvalidTimeStamp);
    EncodePattern(enc, 2, 2 * kFrame);
    enc.Finish();
    EXPECT_EQ(enc.LastError(), kInvalidTimeStamp);

    // Paths refused before the platform sees them, and one the platform refuses.
    const std::u16string tooLong = TsUtf8ToUtf16(dir_.path() + "/") + std::u16string(300, u'a');
    const std::pair<std::u16string, HRESULT> paths[] = {
        {u"", E_INVALIDARG},
        {tooLong, HRESULT(0x800700CE)},
        {TsUtf8ToUtf16(dir_ / "missing/clip.mp4"), HRESULT(0x80070003)},
    };
    for (const auto& [path, error] : paths) {
        EXPECT_EQ(enc.Init(path), 0);
        EXPECT_EQ(enc.LastError(), error) << TsUtf16ToUtf8(path);
    }
    ASSERT_EQ(enc.Init(TsUtf8ToUtf16(dir_ / "again.mp4")), 1);
    EXPECT_EQ(enc.LastError(), S_OK);
    enc.Finish();
}

}  // namespace
