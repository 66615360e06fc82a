// NativeEncoder against the real sink writer: results of each step, exact reads of the caller's
// memory, times bit for bit, and the platform start-up it owns.
#include "native_encoder.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <tscom/com.h>
#include <tsmf/mf.h>
#include <unistd.h>

#include <cstring>

#include "media_probe.h"
#include "test_pattern.h"

namespace {

using TsEncoder::NativeEncoder;

// 320 x 240 pixels of 4 bytes each: one frame at the encoder's default size.
constexpr size_t kFrameBytes = 307200;
// Times are in units of 100 ns, so 400000 is 40 ms, one frame at 25 frames a second.
constexpr UINT64 kFrame = 400000;

// Stores the path in the encoder's own name buffer, which InitiatlizeEncoder and
// InitializeSinkWriter read later. At most 255 units pass the check, so the closing zero lands at
// index 255 at the latest. A failed ASSERT leaves only this helper: the calling test goes on with
// the name unset.
void SetPath(NativeEncoder& enc, const std::string& path) {
    std::u16string wide = TsUtf8ToUtf16(path);
    ASSERT_LT(wide.size(), 256u);
    std::copy(wide.begin(), wide.end(), enc.fname);
    enc.fname[wide.size()] = 0;
}

// A view of the vector's bytes, not a copy, so the vector must outlive the call that takes the
// pointer.
const UINT32* Pixels(const std::vector<uint8_t>& px) {
    return reinterpret_cast<const UINT32*>(px.data());
}

// A frame's readable bytes (307,200 by default) with inaccessible pages right before and right
// after, so any read outside them, or any write at all, ends the test process.
class GuardedFrame {
  public:
    explicit GuardedFrame(size_t bytes = kFrameBytes) : bytes_(bytes) {
        page_ = size_t(sysconf(_SC_PAGESIZE));
        // Rounds up to whole pages, since protection works page by page. With 4096-byte pages,
        // 307200 bytes are exactly 75 pages and 1280 x 720 x 4 bytes exactly 900, so for both
        // sizes the frame touches the guard on either side. Any other size would leave readable
        // slack in front of the frame.
        span_ = (bytes_ + page_ - 1) / page_ * page_;
        // Reserves the frame and both guards without access; only the middle is opened below, so
        // the outer pages stay closed.
        base_ = static_cast<uint8_t*>(
            mmap(nullptr, span_ + 2 * page_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        // The frame ends exactly at the trailing guard page.
        frame_ = base_ + page_ + span_ - bytes_;
        mprotect(base_ + page_, span_, PROT_READ | PROT_WRITE);
    }
    ~GuardedFrame() { munmap(base_, span_ + 2 * page_); }
    // Opens the pages just for the copy and closes them to writing again, so an encoder that
    // flipped or changed the rows in place would fault. px must hold at least bytes_ bytes.
    void Fill(const std::vector<uint8_t>& px) {
        mprotect(base_ + page_, span_, PROT_READ | PROT_WRITE);
        std::memcpy(frame_, px.data(), bytes_);
        mprotect(base_ + page_, span_, PROT_READ);
    }
    const UINT32* get() const { return reinterpret_cast<const UINT32*>(frame_); }

  private:
    size_t bytes_ = 0;
    size_t page_ = 0, span_ = 0;
    uint8_t* base_ = nullptr;
    uint8_t* frame_ = nullptr;
};

class NativeEncoderTest : public ::testing::Test {
  protected:
    tstest::TempDir dir_;
};

TEST_F(NativeEncoderTest, WritesFramesWithTheirTimesAndReadsOnlyTheFrame) {
    // The default size, and one set by the creator (frames of 1280 x 720 x 4 bytes).
    struct Case {
        UINT32 width, height;
        int frames;
    } cases[] = {{320, 240, 30}, {1280, 720, 8}};
    for (const Case& c : cases) {
        std::string path = dir_ / ("native" + std::to_string(c.width) + ".mp4");
        // Declared outside the encoder's block, so the memory is still mapped when the encoder is
        // destroyed.
        GuardedFrame guarded(size_t(c.width) * c.height * 4);
        {
            NativeEncoder enc;
            SetPath(enc, path);
            EXPECT_EQ(enc.bitRate, 800000u);
            // The 320 case sets nothing, which makes it a test of the size a new encoder starts
            // with.
            if (c.width != 320) {
                enc.width = c.width;
                enc.height = c.height;
            }
            ASSERT_EQ(enc.InitiatlizeEncoder(), 1);
            for (int f = 0; f < c.frames; ++f) {
                guarded.Fill(tstest::MovingPattern(f, int(c.width), int(c.height)));
                // Times start at half a second instead of zero: frame 3 goes in at 6200000. The
                // packets must carry these values unchanged, so a writer that moved the first
                // frame to zero would fail below.
                EXPECT_EQ(enc.WriteFrame(guarded.get(), 5000000 + f * kFrame, kFrame), 0);
            }
            EXPECT_EQ(enc.FinishEncoding(), 0);
            // Finished: further frames are not written.
            EXPECT_EQ(enc.WriteFrame(guarded.get(), 5000000 + 30 * kFrame, kFrame), 0);
        }
        tstest::Probe probe = tstest::ProbeFile(path);
        ASSERT_TRUE(probe.ok) << probe.errors;
        EXPECT_EQ(probe.stream["codec_name"], "h264");
        EXPECT_EQ(probe.stream["width"], std::to_string(c.width));
        EXPECT_EQ(probe.stream["height"], std::to_string(c.height));
        // The frame offered after FinishEncoding would show up here as one packet too many.
        ASSERT_EQ(probe.packets.size(), size_t(c.frames));
        for (size_t i = 0; i < size_t(c.frames); ++i) {
            EXPECT_EQ(probe.packets[i].pts, int64_t(5000000 + i * kFrame));
        }
    }
}

// Times are passed unsigned but become signed sample times, so the upper half of the range turns
// negative. Five frames go in, the two with negative times are dropped, and the frames after them
// must still be written.
TEST_F(NativeEncoderTest, TimeStampsOfTwoToThe63AndAboveArriveNegativeAndLoseOnlyTheirFrame) {
    std::string path = dir_ / "wrap.mp4";
    NativeEncoder enc;
    SetPath(enc, path);
    ASSERT_EQ(enc.InitiatlizeEncoder(), 1);
    auto px = tstest::MovingPattern(0);
    // A duration of zero does not cost the frame: it is the first of the three packets expected.
    enc.WriteFrame(Pixels(px), 0, 0);
    enc.WriteFrame(Pixels(px), UINT64(1) << 63, kFrame);  // INT64_MIN as a sample time
    enc.WriteFrame(Pixels(px), ~UINT64(0), kFrame);       // -1
    enc.WriteFrame(Pixels(px), kFrame, ~UINT64(0));       // a duration of -1: unknown
    enc.WriteFrame(Pixels(px), 2 * kFrame, kFrame);
    enc.FinishEncoding();
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    ASSERT_EQ(probe.packets.size(), 3u);
    EXPECT_EQ(probe.packets[0].pts, 0);
    EXPECT_EQ(probe.packets[1].pts, int64_t(kFrame));
    EXPECT_EQ(probe.packets[2].pts, int64_t(2 * kFrame));
}

TEST_F(NativeEncoderTest, InitResultsAndWritesOutsideTheWritingState) {
    auto px = tstest::MovingPattern(0);
    struct Case {
        std::string path;
        int expected;
    } cases[] = {
        {dir_ / "clip.xyz", 0},
        {dir_ / "missing/clip.mp4", 0},
        {dir_ / "ok.mkv", 1},
    };
    // Each path goes through the same calls whatever InitiatlizeEncoder returned, because
    // WriteFrame and FinishEncoding must also return 0 when there is no writer. The return value
    // of WriteFrame therefore does not tell whether a frame was stored; the packet count does.
    for (const auto& c : cases) {
        NativeEncoder enc;
        // Before InitiatlizeEncoder nothing is written.
        EXPECT_EQ(enc.WriteFrame(Pixels(px), 0, kFrame), 0);
        SetPath(enc, c.path);
        EXPECT_EQ(enc.InitiatlizeEncoder(), c.expected) << c.path;
        EXPECT_EQ(enc.WriteFrame(Pixels(px), 0, kFrame), 0);
        EXPECT_EQ(enc.FinishEncoding(), 0);
        EXPECT_EQ(tstest::FileExists(c.path), c.expected == 1) << c.path;
    }
    tstest::Probe probe = tstest::ProbeFile(dir_ / "ok.mkv");
    EXPECT_TRUE(probe.ok) << probe.errors;
    // Two frames were offered for this file, one before and one after InitiatlizeEncoder. Only the
    // second counts.
    EXPECT_EQ(probe.packets.size(), 1u);

    NativeEncoder enc;
    LONGLONG t = 0;
    EXPECT_EQ(enc.WriteFrame(nullptr, 0, t, t, Pixels(px)), S_OK);  // no writer: nothing to do
}

TEST_F(NativeEncoderTest, InitializeSinkWriterHandsOverOneReference) {
    NativeEncoder enc;
    SetPath(enc, dir_ / "ref.mp4");
    // InitializeSinkWriter is called directly here, without InitiatlizeEncoder, so the test starts
    // the platform itself and shuts it down at the end.
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    IMFSinkWriter* writer = nullptr;
    // Any value but 0 would do: it shows that the call really stores the stream index.
    DWORD index = 7;
    EXPECT_EQ(enc.InitializeSinkWriter(&writer, &index), S_OK);
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(index, 0u);
    EXPECT_EQ(writer->Finalize(), S_OK);
    // A count of 0 means the caller held the last reference and the encoder kept none.
    EXPECT_EQ(writer->Release(), 0u);

    // No writer at all: result 0, and only the null writer tells.
    SetPath(enc, dir_ / "nothing.xyz");
    // A non-null value that is never dereferenced, so the null found afterwards must have been
    // stored by the call.
    writer = reinterpret_cast<IMFSinkWriter*>(1);
    index = 7;
    EXPECT_EQ(enc.InitializeSinkWriter(&writer, &index), S_OK);
    EXPECT_EQ(writer, nullptr);
    EXPECT_EQ(index, 0u);
    MFShutdown();
}

TEST_F(NativeEncoderTest, FinishEndsOnlyTheStartupTheEncoderMade) {
    // The test's own start-up must survive every encoder below.
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    // Start-ups are counted, and the platform stays up until each has its shutdown. Creating a
    // writer fails with this one code when the count is zero; any other result, success or not,
    // means it is still started.
    auto platformStillStarted = [&] {
        IMFSinkWriter* w = nullptr;
        HRESULT hr = MFCreateSinkWriterFromURL(TsUtf8ToUtf16(dir_ / "probe.mp4").c_str(), nullptr,
                                               nullptr, &w);
        if (w) w->Release();
        return hr != MF_E_PLATFORM_NOT_INITIALIZED;
    };
    {
        NativeEncoder never;
        EXPECT_EQ(never.FinishEncoding(), 0);
        EXPECT_EQ(never.FinishEncoding(), 0);
    }
    EXPECT_TRUE(platformStillStarted());
    {
        NativeEncoder failed;
        SetPath(failed, dir_ / "clip.xyz");
        EXPECT_EQ(failed.InitiatlizeEncoder(), 0);
        failed.FinishEncoding();
        // The failed initialisation left one start-up, which the first call ends. If the second
        // call ended another, it would be the test's own, and the check below would fail.
        failed.FinishEncoding();
    }
    EXPECT_TRUE(platformStillStarted());
    {
        NativeEncoder dropped;  // destroyed with its start-up outstanding
        SetPath(dropped, dir_ / "clip.xyz");
        EXPECT_EQ(dropped.InitiatlizeEncoder(), 0);
    }
    EXPECT_TRUE(platformStillStarted());
    MFShutdown();
    // The opposite check: with the test's start-up gone, a start-up leaked by any encoder above
    // would keep the platform alive.
    EXPECT_FALSE(platformStillStarted());
}

TEST_F(NativeEncoderTest, DestroyingOrReinitialisingAWritingEncoderCompletesItsFile) {
    auto px = tstest::MovingPattern(0);
    std::string first = dir_ / "first.mp4", second = dir_ / "second.mp4";
    {
        NativeEncoder enc;
        SetPath(enc, first);
        ASSERT_EQ(enc.InitiatlizeEncoder(), 1);
        for (int f = 0; f < 30; ++f) enc.WriteFrame(Pixels(px), f * kFrame, kFrame);
        SetPath(enc, second);
        // The name buffer already holds the second path here, yet the first file must still be
        // completed under its own.
        ASSERT_EQ(enc.InitiatlizeEncoder(), 1);
        // Times begin at 0 again, below the last one of the first file, and all ten frames are
        // still expected: the order of times matters only within one file.
        for (int f = 0; f < 10; ++f) enc.WriteFrame(Pixels(px), f * kFrame, kFrame);
    }
    // The last fragment of each file exists only once the file was finalised.
    tstest::Probe a = tstest::ProbeFile(first), b = tstest::ProbeFile(second);
    ASSERT_TRUE(a.ok) << a.errors;
    ASSERT_TRUE(b.ok) << b.errors;
    EXPECT_EQ(a.packets.size(), 30u);
    EXPECT_EQ(b.packets.size(), 10u);
}

}  // namespace
