// The sink writer over FFmpeg, checked with ffprobe and ffmpeg: containers, paths, exact times,
// refused samples, key frames, row order, bit rate, fragments on disk, call order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tscom/com.h>
#include <tsmf/mf.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "media_probe.h"
#include "test_pattern.h"
#include "x264_settings.h"

namespace {

// Encodes short H.264 clips through the sink writer, then has ffprobe and ffmpeg read the files
// back. The usual path is CreateWriter, Begin (add the stream, set the input type, begin writing),
// WritePixels for each frame, Finalize, then ProbeFile and DecodeFile; the writer demands that
// order, and the last test checks calls made out of it. OutputType and InputType build valid types
// that a test can alter through an edit function. The fixture keeps a Media Foundation start-up
// and a temporary folder for each test.
constexpr UINT32 kWidth = 320;
constexpr UINT32 kHeight = 240;
// RGB32 takes 4 bytes a pixel, so a frame is 320 * 240 * 4 = 307200 bytes.
constexpr DWORD kFrameBytes = kWidth * kHeight * 4;
// Sample times count 10000000 units a second; divided by 25 frames that is 400000.
constexpr LONGLONG kFrame = 400000;  // 1/25 s in 100-ns units
// Pairs are packed into 64 bits with the first value high: width over height here, numerator over
// denominator in the rate and the pixel aspect ratio below.
constexpr UINT64 kSize = (UINT64(kWidth) << 32) | kHeight;
constexpr UINT64 kRate = (25ull << 32) | 1;
constexpr UINT64 kSquare = (1ull << 32) | 1;

using TypeEdit = std::function<void(IMFMediaType*)>;

// Builds a complete output type that the writer accepts. The edit runs last, so it can replace or
// delete any attribute set before it, and a test can thus spoil one thing at a time.
ComPtr<IMFMediaType> OutputType(const TypeEdit& edit = nullptr) {
    IMFMediaType* t = nullptr;
    MFCreateMediaType(&t);
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264);
    t->SetUINT32(MF_MT_AVG_BITRATE, 800000);
    t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    t->SetUINT64(MF_MT_FRAME_SIZE, kSize);
    t->SetUINT64(MF_MT_FRAME_RATE, kRate);
    t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, kSquare);
    if (edit) edit(t);
    return ComPtr<IMFMediaType>::Attach(t);
}

// The uncompressed side: same size and rate as the output, with no bit rate and no default stride.
// Leaving the stride out makes the rows bottom-up, which the row order test depends on.
ComPtr<IMFMediaType> InputType(const TypeEdit& edit = nullptr) {
    IMFMediaType* t = nullptr;
    MFCreateMediaType(&t);
    t->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32);
    t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_Progressive);
    t->SetUINT64(MF_MT_FRAME_SIZE, kSize);
    t->SetUINT64(MF_MT_FRAME_RATE, kRate);
    t->SetUINT64(MF_MT_PIXEL_ASPECT_RATIO, kSquare);
    if (edit) edit(t);
    return ComPtr<IMFMediaType>::Attach(t);
}

// Gives the result code apart from the writer, since a failure leaves w null and the returned
// pointer is then empty; callers can check both.
ComPtr<IMFSinkWriter> CreateWriter(const std::string& path, HRESULT* hr) {
    IMFSinkWriter* w = nullptr;
    *hr = MFCreateSinkWriterFromURL(TsUtf8ToUtf16(path).c_str(), nullptr, nullptr, &w);
    return ComPtr<IMFSinkWriter>::Attach(w);
}

// Pixels are given in memory order; split > 1 spreads them over that many buffers.
HRESULT WritePixels(IMFSinkWriter* w, const std::vector<uint8_t>& px, LONGLONG time,
                    LONGLONG duration, int split = 1) {
    IMFSample* raw = nullptr;
    MFCreateSample(&raw);
    auto sample = ComPtr<IMFSample>::Attach(raw);
    // The division may leave a remainder, which the last buffer takes. For a full frame in three
    // parts each buffer gets 102400 bytes, which is 80 whole rows of 1280.
    size_t part = px.size() / split;
    for (int i = 0; i < split; ++i) {
        size_t begin = i * part, end = i + 1 == split ? px.size() : begin + part;
        IMFMediaBuffer* b = nullptr;
        MFCreateMemoryBuffer(DWORD(end - begin), &b);
        BYTE* data = nullptr;
        b->Lock(&data, nullptr, nullptr);
        std::copy(px.begin() + begin, px.begin() + end, data);
        b->Unlock();
        // A new buffer has a current length of 0, so without this call the sample would seem to
        // hold no pixels.
        b->SetCurrentLength(DWORD(end - begin));
        sample->AddBuffer(b);
        // The sample took its own reference in AddBuffer; this drops the creator's.
        b->Release();
    }
    sample->SetSampleTime(time);
    sample->SetSampleDuration(duration);
    // The returned code is WriteSample's alone, which lets tests compare it with the refusal they
    // expect.
    return w->WriteSample(0, sample.Get());
}

// Shared setting for the tests. Googletest makes a new fixture object for each one, so each has
// its own folder and its own matched start-up and shutdown. Writers are locals of the test body
// and are therefore released before TearDown shuts the platform down.
class SinkWriterTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(MFStartup(MF_VERSION), S_OK); }
    void TearDown() override { MFShutdown(); }

    // A writer set up for 320x240 RGB32 in, H.264 out, writing begun.
    ComPtr<IMFSinkWriter> Begin(const std::string& path, const TypeEdit& input = nullptr) {
        HRESULT hr;
        auto w = CreateWriter(path, &hr);
        EXPECT_EQ(hr, S_OK) << path;
        // The EXPECT checks do not stop this method, so a missing writer must be returned before
        // it is used; callers then assert on the pointer.
        if (!w) return w;
        // 99 is no valid index here, so the check for 0 proves that AddStream wrote it.
        DWORD index = 99;
        EXPECT_EQ(w->AddStream(OutputType().Get(), &index), S_OK);
        EXPECT_EQ(index, 0u);
        // The input type needs a stream to belong to, and BeginWriting needs the input type, which
        // fixes the order of these three calls.
        EXPECT_EQ(w->SetInputMediaType(index, InputType(input).Get(), nullptr), S_OK);
        EXPECT_EQ(w->BeginWriting(), S_OK);
        return w;
    }
    // Writes frames [0, count) of the moving pattern at 25 fps and finalises.
    void WriteClip(const std::string& path, int count) {
        auto w = Begin(path);
        // A failed ASSERT leaves this method only; the calling test goes on and then fails on the
        // file it probes.
        ASSERT_TRUE(w);
        for (int f = 0; f < count; ++f) {
            ASSERT_EQ(WritePixels(w.Get(), tstest::MovingPattern(f), f * kFrame, kFrame), S_OK);
        }
        ASSERT_EQ(w->Finalize(), S_OK);
    }

    tstest::TempDir dir_;
};

// One extension and the container that ffprobe should recognise in the result. The mp4 and mov
// cases share a format name because one demuxer reads both.
struct ContainerCase {
    const char* name;
    const char* format;  // ffprobe's format_name
};

class SinkWriterContainerTest : public SinkWriterTest,
                                public ::testing::WithParamInterface<ContainerCase> {};

TEST_P(SinkWriterContainerTest, ContainerFollowsTheExtension) {
    std::string path = dir_ / GetParam().name;
    // 50 frames at 25 a second make two seconds, enough for a second key frame.
    WriteClip(path, 50);
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.formatName, GetParam().format);
    EXPECT_EQ(probe.stream["codec_name"], "h264");
    EXPECT_EQ(probe.stream["width"], "320");
    EXPECT_EQ(probe.stream["height"], "240");
    // The RGB input must come out converted to 4:2:0.
    EXPECT_EQ(probe.stream["pix_fmt"], "yuv420p");
    EXPECT_EQ(probe.stream["field_order"], "progressive");
    EXPECT_EQ(probe.stream["sample_aspect_ratio"], "1:1");
    ASSERT_EQ(probe.packets.size(), 50u);
    for (size_t i = 0; i < probe.packets.size(); ++i) {
        // One key frame a second at 25 frames a second: packets 0 and 25, and no others.
        EXPECT_EQ(probe.packets[i].key, i % 25 == 0) << "packet " << i;
    }
    tstest::DecodedVideo video = tstest::DecodeFile(path, kWidth, kHeight);
    EXPECT_TRUE(video.ok) << video.errors;
    // Decoding is a separate check from probing: the packets must also yield a picture each.
    EXPECT_EQ(video.frames.size(), 50u);
}

INSTANTIATE_TEST_SUITE_P(Extensions, SinkWriterContainerTest,
                         ::testing::Values(ContainerCase{"clip.mp4", "mov,mp4,m4a,3gp,3g2,mj2"},
                                           ContainerCase{"clip.mov", "mov,mp4,m4a,3gp,3g2,mj2"},
                                           ContainerCase{"clip.mkv", "matroska,webm"},
                                           ContainerCase{"clip.avi", "avi"},
                                           ContainerCase{"clip.ts", "mpegts"},
                                           ContainerCase{"clip.h264", "h264"}),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // "clip.mp4" becomes "mp4"; Googletest allows no dot in a test name.
                             return n.substr(n.find('.') + 1);
                         });

TEST_F(SinkWriterTest, UnknownOrUnfitContainersAndUncreatablePathsGiveNoWriterAndNoFile) {
    // Two obstacles for the cases below: a plain file used as if it were a folder, and a folder
    // with the name of a video.
    std::ofstream(dir_ / "plain.txt") << "x";
    mkdir((dir_ / "folder.mp4").c_str(), 0755);
    struct Case {
        std::string path;
        HRESULT expected;
    } cases[] = {
        {dir_ / "clip.xyz", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {dir_ / "noextension", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},
        {dir_ / "clip.wav", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},   // audio only
        {dir_ / "clip.webm", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},  // no H.264 there
        {dir_ / "list.m3u8", MF_E_UNSUPPORTED_BYTESTREAM_TYPE},  // would write segment files
        {dir_ / "missing/clip.mp4", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {dir_ / "plain.txt/clip.mp4", HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {dir_ / "folder.mp4", HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)},
    };
    // Each refusal must come with its own code and without a writer. The codes separate an
    // unusable container, a path whose folder does not exist, and a target that cannot be opened
    // for writing.
    for (const auto& c : cases) {
        HRESULT hr;
        auto w = CreateWriter(c.path, &hr);
        EXPECT_EQ(hr, c.expected) << c.path;
        EXPECT_FALSE(w) << c.path;
    }
    // Nothing new in the folder.
    size_t entries = std::distance(std::filesystem::directory_iterator(dir_.path()),
                                   std::filesystem::directory_iterator());
    // The two are plain.txt and folder.mp4 from the top of the test; a refused call that had left
    // an empty file behind would raise the count.
    EXPECT_EQ(entries, 2u);
    EXPECT_TRUE(std::filesystem::is_empty(dir_ / "folder.mp4"));

    HRESULT hr;
    EXPECT_FALSE(CreateWriter("", &hr));
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_EQ(MFCreateSinkWriterFromURL(u"x.mp4", nullptr, nullptr, nullptr), E_POINTER);
}

// A link at the output path is never written through (someone else may have put it there, to a
// file of the user's or to one that does not exist yet), nor is a FIFO opened or a file of
// another user replaced; the user's own regular file is.
TEST_F(SinkWriterTest, LinksFifosAndOtherUsersFilesAreNeverWrittenThrough) {
    const std::string victim = dir_ / "victim.txt";
    std::ofstream(victim) << "keep";
    ASSERT_EQ(symlink(victim.c_str(), (dir_ / "link.mp4").c_str()), 0);
    ASSERT_EQ(symlink((dir_ / "created.txt").c_str(), (dir_ / "dangling.mkv").c_str()), 0);
    ASSERT_EQ(mkfifo((dir_ / "fifo.mp4").c_str(), 0600), 0);
    const std::string others = dir_ / "others.mp4";
    std::ofstream(others) << "theirs";
    const bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(others.c_str(), 65534, 65534), 0);
    }
    auto contents = [](const std::string& path) {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    for (const char* name : {"link.mp4", "dangling.mkv", "fifo.mp4", "others.mp4"}) {
        if (std::string(name) == "others.mp4" && !root) continue;  // needs chown
        HRESULT hr;
        auto w = CreateWriter(dir_ / name, &hr);
        EXPECT_EQ(hr, HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED)) << name;
        EXPECT_FALSE(w) << name;
    }
    EXPECT_EQ(contents(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "created.txt"));
    if (root) {
        EXPECT_EQ(contents(others), "theirs");
    }

    // The user's own file is replaced.
    const std::string own = dir_ / "own.mp4";
    std::ofstream(own) << std::string(100000, 'x');
    auto w = Begin(own);
    ASSERT_TRUE(w);
    for (int f = 0; f < 10; ++f)
        ASSERT_EQ(WritePixels(w.Get(), tstest::MovingPattern(f), f * kFrame, kFrame), S_OK);
    ASSERT_EQ(w->Finalize(), S_OK);
    tstest::Probe probe = tstest::ProbeFile(own);
    EXPECT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.packets.size(), 10u);
}

TEST_F(SinkWriterTest, NamesThatLookLikeProtocolsAreFiles) {
    // Relative names, as libavformat would read a protocol prefix at the start of its URL.
    char* cwd = getcwd(nullptr, 0);
    // This changes the folder of the whole process, so it is put back below before the files are
    // probed.
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    const char* names[] = {"pipe:x.mp4", "http:x.mp4", "cam:x.mp4", "file:x.mp4", "pipe:1.mkv"};
    for (const char* name : names) {
        auto w = Begin(name);
        ASSERT_TRUE(w) << name;
        for (int f = 0; f < 5; ++f) {
            EXPECT_EQ(WritePixels(w.Get(), tstest::MovingPattern(f), f * kFrame, kFrame), S_OK);
        }
        EXPECT_EQ(w->Finalize(), S_OK);
    }
    ASSERT_EQ(chdir(cwd), 0);
    // getcwd with a null buffer allocates the string, and the caller frees it.
    free(cwd);
    for (const char* name : names) {
        // The files are looked up by their full path in the folder, so a name taken for a protocol
        // would show up here as a missing file.
        tstest::Probe probe = tstest::ProbeFile(dir_ / name);
        EXPECT_TRUE(probe.ok) << name << ": " << probe.errors;
        EXPECT_EQ(probe.packets.size(), 5u) << name;
    }
}

TEST_F(SinkWriterTest, SampleTimesAndDurationsReachMp4AndMovExactly) {
    // Irregular steps, some of them not multiples of anything convenient; from a late start and
    // from zero, where decode times of reordered pictures have no room below the first time;
    // and steps of one unit at the start, which leave that room smallest.
    const std::vector<LONGLONG> irregular = {400000, 333333,  466667, 1,
                                             400001, 9999999, 123457, 400000};
    // Each case is a start time and a list of steps used over and over. The irregular list from 0
    // gives 0, 400000, 733333, 1200000, 1200001 and so on, with pictures as little as one unit
    // apart.
    const struct {
        LONGLONG start;
        std::vector<LONGLONG> steps;
        bool reordered;  // whether the encoder is expected to reorder pictures
    } cases[] = {
        {12345678, irregular, true},
        {0, irregular, true},
        {0, {1, 1, 1, 1, 1, 1, 1, 1, 400000, 400000, 400000, 400000}, true},
    };
    for (const auto& c : cases) {
        for (const char* name : {"times.mp4", "times.mov"}) {
            SCOPED_TRACE(std::string(name) + " from " + std::to_string(c.start));
            std::string path = dir_ / name;
            // The cases reuse the same two names, so the file of the previous case is removed
            // first; a file that is not there is no error.
            std::filesystem::remove(path);
            auto w = Begin(path);
            ASSERT_TRUE(w);
            std::vector<LONGLONG> times;
            LONGLONG t = c.start;
            for (int f = 0; f < 39; ++f) {
                times.push_back(t);
                // The step is both this sample's duration and the distance to the next one, so the
                // samples join without gaps. 39 frames go through the list of eight four times and
                // seven steps more.
                LONGLONG step = c.steps[f % c.steps.size()];
                ASSERT_EQ(WritePixels(w.Get(), tstest::MovingPattern(f), t, step), S_OK)
                    << "frame " << f;
                t += step;
            }
            ASSERT_EQ(w->Finalize(), S_OK);
            tstest::Probe probe = tstest::ProbeFile(path);
            ASSERT_TRUE(probe.ok) << probe.errors;
            // A time base of 1/10000000 is the sample times' own 100-ns unit, so the comparisons
            // below need no rounding.
            EXPECT_EQ(probe.stream["time_base"], "1/10000000");
            ASSERT_EQ(probe.packets.size(), times.size());
            // Exact times give every duration but the last; the stream's end (counted from
            // time 0) gives that one.
            for (size_t i = 0; i < times.size(); ++i) {
                EXPECT_EQ(probe.packets[i].pts, times[i]) << "frame " << i;
            }
            // After the loop t is the last sample's time plus its duration, which is the end of
            // the stream.
            EXPECT_EQ(probe.stream["duration_ts"], std::to_string(t));
            // Decode times rise in file order, never negative, each at or before its picture.
            std::vector<tstest::Packet> decode = probe.packets;
            // ProbeFile returns the packets in presentation order; decodeIndex brings back the
            // order in the file.
            std::sort(decode.begin(), decode.end(),
                      [](const auto& a, const auto& b) { return a.decodeIndex < b.decodeIndex; });
            bool reordered = false;
            for (size_t i = 0; i < decode.size(); ++i) {
                EXPECT_GE(decode[i].dts, 0) << "packet " << i;
                EXPECT_LE(decode[i].dts, decode[i].pts) << "packet " << i;
                if (i == 0) continue;
                EXPECT_GT(decode[i].dts, decode[i - 1].dts) << "packet " << i;
                // A picture shown earlier than the one stored before it means that the encoder
                // reordered them. Without this check the decode time rules above could pass on a
                // stream that has no reordering at all.
                if (decode[i].pts < decode[i - 1].pts) reordered = true;
            }
            EXPECT_EQ(reordered, c.reordered);
            tstest::DecodedVideo video = tstest::DecodeFile(path, kWidth, kHeight);
            EXPECT_TRUE(video.ok) << video.errors;
            EXPECT_EQ(video.frames.size(), times.size());
        }
    }
}

TEST_F(SinkWriterTest, RefusedSamplesLeaveTheWriterAndTheFileIntact) {
    for (const char* name : {"refused.mp4", "refused.mkv"}) {
        std::string path = dir_ / name;
        auto w = Begin(path);
        ASSERT_TRUE(w);
        std::vector<LONGLONG> accepted;
        // Writes one sample and notes its time if it should be accepted. The list of accepted
        // times is later compared with the file, so a refused sample that still left a packet
        // behind would be noticed.
        auto write = [&](LONGLONG t, HRESULT expected, const std::vector<uint8_t>& px) {
            EXPECT_EQ(WritePixels(w.Get(), px, t, kFrame), expected) << name << " at " << t;
            if (expected == S_OK) accepted.push_back(t);
        };
        auto frame = tstest::MovingPattern(0);
        // Times must rise strictly from one accepted sample to the next; the refusals that follow
        // are measured against 400000, the last accepted time.
        write(0, S_OK, frame);
        write(kFrame, S_OK, frame);
        write(kFrame, MF_E_INVALID_TIMESTAMP, frame);      // equal
        write(kFrame / 2, MF_E_INVALID_TIMESTAMP, frame);  // falling
        write(-kFrame, MF_E_INVALID_TIMESTAMP, frame);     // negative
        // Accepted after three refusals, so a refused time does not become the new lower bound.
        write(2 * kFrame, S_OK, frame);
        // Too few pixels for a frame.
        write(3 * kFrame, MF_E_BUFFERTOOSMALL, std::vector<uint8_t>(kFrameBytes - 1));
        // The same time as the sample just refused for its size: had that refusal recorded its
        // time, this one would count as a repeat.
        write(3 * kFrame, S_OK, frame);
        // 120.4 ms: Matroska's 1-ms times cannot tell it from 120 ms.
        write(3 * kFrame + 4000,
              std::string(name).ends_with(".mkv") ? MF_E_INVALID_TIMESTAMP : S_OK, frame);
        write(5 * kFrame, S_OK, frame);

        IMFSample* untimed = nullptr;
        MFCreateSample(&untimed);
        // A new sample has no time until one is set, and the writer does not invent one.
        EXPECT_EQ(w->WriteSample(0, untimed), MF_E_NO_SAMPLE_TIMESTAMP);
        untimed->Release();
        EXPECT_EQ(w->WriteSample(0, nullptr), E_POINTER);
        // The writer still takes samples after the untimed and the null one.
        write(6 * kFrame, S_OK, frame);
        ASSERT_EQ(w->Finalize(), S_OK);

        tstest::Probe probe = tstest::ProbeFile(path);
        ASSERT_TRUE(probe.ok) << probe.errors;
        ASSERT_EQ(probe.packets.size(), accepted.size()) << name;
        int64_t den = probe.TimeBaseDen();
        for (size_t i = 0; i < accepted.size(); ++i) {
            // Converts 100-ns units to the file's own. With Matroska's 1/1000, 1200000 becomes
            // 120; with a denominator of 10000000 the time is unchanged.
            EXPECT_EQ(probe.packets[i].pts, accepted[i] * den / 10000000) << name << " frame " << i;
        }
        tstest::DecodedVideo video = tstest::DecodeFile(path, kWidth, kHeight);
        EXPECT_TRUE(video.ok) << video.errors;
        EXPECT_EQ(video.frames.size(), accepted.size());
    }
}

TEST_F(SinkWriterTest, KeyFrameEverySecondOfSampleTimeWhateverTheFrameRate) {
    // 7 frames a second with some jitter, far from the type's 25.
    std::string path = dir_ / "slow.mp4";
    auto w = Begin(path);
    ASSERT_TRUE(w);
    LONGLONG t = 0;
    for (int f = 0; f < 40; ++f) {
        ASSERT_EQ(WritePixels(w.Get(), tstest::MovingPattern(f), t, 1428571), S_OK);
        // The jitter adds 0, 1000 or 2000 units in turn. Seven plain steps make 9999997, just
        // short of a second; with the jitter frame 7 falls at 10005997 and is the first one due.
        // Counting 25 frames, as the type's rate suggests, would put the key frame at frame 25
        // instead.
        t += 1428571 + (f % 3) * 1000;
    }
    ASSERT_EQ(w->Finalize(), S_OK);
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    ASSERT_EQ(probe.packets.size(), 40u);
    ASSERT_TRUE(probe.packets[0].key);
    // The first sample is at 0 and was just checked to be a key frame, so the first second is
    // counted from there.
    int64_t lastKey = 0;
    for (size_t i = 1; i < probe.packets.size(); ++i) {
        const auto& p = probe.packets[i];
        // A key frame at the first sample a second or more after the previous key frame.
        bool due = p.pts - lastKey >= 10000000;
        EXPECT_EQ(p.key, due) << "packet " << i << " at " << p.pts;
        // The next second is counted from the key frame itself, not from a fixed grid of whole
        // seconds, so lateness carries over.
        if (p.key) lastKey = p.pts;
    }
}

// One memory layout of the same picture: which row comes first, and over how many buffers the
// pixels are spread.
struct RowOrderCase {
    const char* name;
    bool topDownStride;  // MF_MT_DEFAULT_STRIDE = +1280 on the input type
    int split;           // buffers per sample
};

class SinkWriterRowOrderTest : public SinkWriterTest,
                               public ::testing::WithParamInterface<RowOrderCase> {};

// Feeds a picture of coloured bands in each layout and expects the same upright result. The layout
// affects just two things, the stride on the input type and the order of rows in memory, and the
// two must agree.
TEST_P(SinkWriterRowOrderTest, PictureComesBackUpright) {
    const RowOrderCase& c = GetParam();
    std::string path = dir_ / (std::string(c.name) + ".mp4");
    auto w = Begin(path, [&](IMFMediaType* t) {
        // A positive stride of 320 * 4 = 1280 says that the first row in memory is the top one.
        if (c.topDownStride) t->SetUINT32(MF_MT_DEFAULT_STRIDE, kWidth * 4);
    });
    ASSERT_TRUE(w);
    // RGB32 without a stride is bottom-up: the buffer's first row is the picture's bottom.
    std::vector<uint8_t> upright = tstest::BandsPattern();
    // Without the stride the rows are turned over in advance, so that a writer reading them
    // bottom-up restores the picture.
    std::vector<uint8_t> memory = c.topDownStride ? upright : tstest::FlipRows(upright);
    for (int f = 0; f < 3; ++f) {
        ASSERT_EQ(WritePixels(w.Get(), memory, f * kFrame, kFrame, c.split), S_OK);
    }
    ASSERT_EQ(w->Finalize(), S_OK);
    tstest::DecodedVideo video = tstest::DecodeFile(path, kWidth, kHeight);
    ASSERT_TRUE(video.ok) << video.errors;
    ASSERT_EQ(video.frames.size(), 3u);
    for (size_t f = 0; f < 3; ++f) {
        // Inside each band, away from the chroma edges: red on top, blue at the bottom.
        EXPECT_NEAR(video.Mean(f, 2, 8, 52), 255, 12);
        // Channels are 0 blue, 1 green and 2 red. The red rows 8 to 51 and the blue rows 188 to
        // 231 mirror each other in a height of 240, so an upside-down picture would swap the two
        // colours and fail. The tolerance of 12 leaves room for colour conversion and lossy
        // coding.
        EXPECT_NEAR(video.Mean(f, 0, 8, 52), 0, 12);
        EXPECT_NEAR(video.Mean(f, 1, 68, 112), 255, 12);
        EXPECT_NEAR(video.Mean(f, 2, 68, 112), 0, 12);
        EXPECT_NEAR(video.Mean(f, 0, 188, 232), 255, 12);
        EXPECT_NEAR(video.Mean(f, 2, 188, 232), 0, 12);
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SinkWriterRowOrderTest,
                         ::testing::Values(RowOrderCase{"BottomUpByDefault", false, 1},
                                           RowOrderCase{"TopDownWithPositiveStride", true, 1},
                                           RowOrderCase{"BottomUpOverThreeBuffers", false, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SinkWriterTest, AverageBitRateFollowsTheOutputType) {
    std::string path = dir_ / "rate.mp4";
    WriteClip(path, 250);  // ten seconds
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    // The last packet starts at 9.96 s and lasts 0.04 s.
    EXPECT_NEAR(probe.Span(), 10.0, 1e-9);
    // 15 percent either way, so 680000 to 920000 bits a second pass.
    EXPECT_NEAR(probe.BitRate(), 800000, 120000);
}

// Whether the file is a whole number of top-level boxes (nothing half written).
bool EndsOnABoxBoundary(const std::string& path) {
    // Walks the file from box to box by the size each one states. A box cut short carries the
    // position past the end, and a stub of fewer than 8 bytes stops the loop before it; in both
    // cases the position differs from the file's length.
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    while (at + 8 <= data.size()) {
        // The cast through uint8_t keeps bytes of 0x80 and above from being sign-extended before
        // they are shifted.
        auto byte = [&](size_t i) { return uint64_t(uint8_t(data[at + i])); };
        uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // A 32-bit size of 1 means that the real size is in the 8 bytes after the type, most
        // significant byte first.
        if (size == 1 && at + 16 <= data.size()) {
            size = 0;
            for (int i = 8; i < 16; ++i) size = size << 8 | byte(i);
        }
        // A box cannot be smaller than its own header. Refusing these sizes also guarantees
        // progress, as a size of 0 would keep the loop in place.
        if (size < 8) return false;
        at += size;
    }
    return at == data.size();
}

TEST_F(SinkWriterTest, FragmentsReachTheFileAsTheyCompleteLessThanASecondBehind) {
    std::string path = dir_ / "live.mp4";
    auto w = Begin(path);
    ASSERT_TRUE(w);
    EXPECT_TRUE(EndsOnABoxBoundary(path));  // the header is out
    const int frames = 100;
    for (int f = 0; f < frames; ++f) {
        ASSERT_EQ(WritePixels(w.Get(), tstest::MovingPattern(f), f * kFrame, kFrame), S_OK);
        // Checked after each frame, because a fragment written in pieces would show up as a broken
        // last box at some point between two samples.
        ASSERT_TRUE(EndsOnABoxBoundary(path)) << "after frame " << f;
    }
    // What a reader sees if the process died now: every frame but those of the last second.
    std::string copy = dir_ / "copy.mp4";
    // The copy freezes the file as it stands while the writer still has it open.
    std::filesystem::copy_file(path, copy);
    tstest::Probe probe = tstest::ProbeFile(copy);
    EXPECT_TRUE(probe.ok) << probe.errors;
    // More than 75 of the 100 frames must be on disk, so fewer than 25, one second's worth, may
    // still be held back.
    EXPECT_GT(probe.packets.size(), size_t(frames - 25));
    tstest::DecodedVideo video = tstest::DecodeFile(copy, kWidth, kHeight);
    EXPECT_TRUE(video.ok) << video.errors;
    EXPECT_EQ(video.frames.size(), probe.packets.size());

    // Released without Finalize: the file keeps what was on disk.
    w.Reset();
    // The same count as in the copy: releasing the writer neither adds the frames it still held
    // nor damages the fragments already written.
    tstest::Probe kept = tstest::ProbeFile(path);
    EXPECT_TRUE(kept.ok) << kept.errors;
    EXPECT_EQ(kept.packets.size(), probe.packets.size());
}

// What a reader sees of a file whose writer died after a sample: the encoder holds about a
// second of pictures at most (at 25 a second six, at 2.5 two, at one a second one), and the
// file holds the rest up to its last Matroska cluster or MP4 fragment, which end every half
// second. The file opens from the start: a Matroska header has an empty cluster after it (alone
// it opens nowhere). The pictures are still, so that clusters do not end at key frames for size.
TEST_F(SinkWriterTest, AFileOnDiskTrailsItsSamplesByAboutASecond) {
    struct Case {
        const char* name;
        LONGLONG step;
        int count;
        int every;    // looked at after every so many samples
        int missing;  // at most, then
    } cases[] = {{"slow.mkv", 4000000, 12, 1, 2},
                 {"slower.mkv", 10000000, 6, 1, 1},
                 {"fast.mkv", kFrame, 60, 3, 6 + 12},
                 // The delay and the packet the muxer waits for (two at the start, where the
                 // first decode times are moved up to the first picture's and end no fragment).
                 {"slow.mp4", 4000000, 12, 1, 2 + 2}};
    const std::vector<uint8_t> still = tstest::MovingPattern(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir_ / c.name;
        auto w = Begin(path);
        ASSERT_TRUE(w);
        const std::string copy = dir_ / (std::string("copy-") + c.name);
        for (int written = 0; written <= c.count; ++written) {
            if (written > 0) {
                ASSERT_EQ(WritePixels(w.Get(), still, (written - 1) * c.step, c.step), S_OK);
            }
            if (written % c.every) continue;
            std::filesystem::remove(copy);
            std::filesystem::copy_file(path, copy);
            tstest::Probe probe = tstest::ProbeFile(copy);
            ASSERT_TRUE(probe.ok) << "after sample " << written << ": " << probe.errors;
            EXPECT_GE(int(probe.packets.size()), written - c.missing) << "after sample " << written;
        }
        tstest::DecodedVideo video = tstest::DecodeFile(copy, kWidth, kHeight);
        EXPECT_TRUE(video.ok) << video.errors;
        EXPECT_GE(int(video.frames.size()), c.count - c.missing);
        ASSERT_EQ(w->Finalize(), S_OK);
        EXPECT_EQ(tstest::ProbeFile(path).packets.size(), size_t(c.count));
    }
}

TEST_F(SinkWriterTest, TypesOutsideWhatTheWriterEncodesAreRefused) {
    // Each entry spoils one attribute of an otherwise valid output type, so a refusal can be
    // traced to that attribute. In the packed values, 320 << 32 leaves a height of 0, and a rate
    // of 1 is a numerator of 0 over a denominator of 1.
    const std::pair<const char*, TypeEdit> outputs[] = {
        {"no major type", [](IMFMediaType* t) { t->DeleteItem(MF_MT_MAJOR_TYPE); }},
        {"RGB32 out", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_RGB32); }},
        {"no size", [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_SIZE); }},
        {"odd width",
         [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, (321ull << 32) | 240); }},
        {"zero height", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, 320ull << 32); }},
        {"no rate", [](IMFMediaType* t) { t->DeleteItem(MF_MT_FRAME_RATE); }},
        {"zero rate", [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_RATE, 1); }},
        {"no bit rate", [](IMFMediaType* t) { t->DeleteItem(MF_MT_AVG_BITRATE); }},
        {"interlaced",
         [](IMFMediaType* t) {
             t->SetUINT32(MF_MT_INTERLACE_MODE, MFVideoInterlace_FieldInterleavedUpperFirst);
         }},
        {"size as UINT32", [](IMFMediaType* t) { t->SetUINT32(MF_MT_FRAME_SIZE, 320); }},
    };
    HRESULT hr;
    auto w = CreateWriter(dir_ / "types.mp4", &hr);
    ASSERT_TRUE(w);
    DWORD index = 0;
    for (const auto& [what, edit] : outputs) {
        EXPECT_EQ(w->AddStream(OutputType(edit).Get(), &index), MF_E_INVALIDMEDIATYPE) << what;
    }
    // None of the refused types may have left a stream behind: stream 0 does not exist yet, and
    // the valid type below can still become the first.
    EXPECT_EQ(w->SetInputMediaType(0, InputType().Get(), nullptr), MF_E_INVALIDSTREAMNUMBER);
    EXPECT_EQ(w->BeginWriting(), MF_E_INVALIDREQUEST);
    ASSERT_EQ(w->AddStream(OutputType().Get(), &index), S_OK);
    EXPECT_EQ(w->AddStream(OutputType().Get(), &index), MF_E_INVALIDREQUEST);  // one stream

    // The input must be uncompressed, match the output's size and have a stride that holds a row;
    // 1279 is one byte short of 320 * 4.
    const std::pair<const char*, TypeEdit> inputs[] = {
        {"H.264 in", [](IMFMediaType* t) { t->SetGUID(MF_MT_SUBTYPE, MFVideoFormat_H264); }},
        {"other size",
         [](IMFMediaType* t) { t->SetUINT64(MF_MT_FRAME_SIZE, (640ull << 32) | 480); }},
        {"short stride", [](IMFMediaType* t) { t->SetUINT32(MF_MT_DEFAULT_STRIDE, 1279); }},
    };
    for (const auto& [what, edit] : inputs) {
        EXPECT_EQ(w->SetInputMediaType(0, InputType(edit).Get(), nullptr), MF_E_INVALIDMEDIATYPE)
            << what;
    }
    EXPECT_EQ(w->SetInputMediaType(1, InputType().Get(), nullptr), MF_E_INVALIDSTREAMNUMBER);
    // The refused input types did not count as set, so writing cannot begin.
    EXPECT_EQ(w->BeginWriting(), MF_E_INVALIDREQUEST);  // no input type yet
    EXPECT_EQ(WritePixels(w.Get(), tstest::MovingPattern(0), 0, kFrame), MF_E_INVALIDREQUEST);
    // Finalize is refused before writing has begun, and that refusal does not use the writer up:
    // the calls below still succeed.
    EXPECT_EQ(w->Finalize(), MF_E_INVALIDREQUEST);

    ASSERT_EQ(w->SetInputMediaType(0, InputType().Get(), nullptr), S_OK);
    ASSERT_EQ(w->BeginWriting(), S_OK);
    EXPECT_EQ(w->BeginWriting(), MF_E_INVALIDREQUEST);
    // Once writing has begun, even a valid input type can no longer be set.
    EXPECT_EQ(w->SetInputMediaType(0, InputType().Get(), nullptr), MF_E_INVALIDREQUEST);
    IMFSample* s = nullptr;
    MFCreateSample(&s);
    s->SetSampleTime(0);
    // This sample has a time but no pixels; the answer is still about the stream number.
    EXPECT_EQ(w->WriteSample(1, s), MF_E_INVALIDSTREAMNUMBER);
    s->Release();
    EXPECT_EQ(WritePixels(w.Get(), tstest::MovingPattern(0), 0, kFrame), S_OK);
    EXPECT_EQ(w->Finalize(), S_OK);
    // A second Finalize is refused, and so is a sample after the first.
    EXPECT_EQ(w->Finalize(), MF_E_INVALIDREQUEST);
    EXPECT_EQ(WritePixels(w.Get(), tstest::MovingPattern(1), kFrame, kFrame), MF_E_INVALIDREQUEST);
    tstest::Probe probe = tstest::ProbeFile(dir_ / "types.mp4");
    EXPECT_TRUE(probe.ok) << probe.errors;
    // One sample was accepted, so one packet is in the file; the refused calls before and after it
    // left no trace.
    EXPECT_EQ(probe.packets.size(), 1u);
}

// x264's subme of each effort level, cheapest first (ultrafast, superfast ... medium).
constexpr long kSubmeUltrafast = 0, kSubmeVeryfast = 2, kSubmeMedium = 7;

// Writes count pictures of the moving pattern step apart through a writer whose type says 25
// pictures a second, with the given encoding parameters (none when null), and finalises.
void WriteAtStep(const std::string& path, int count, LONGLONG step, IMFAttributes* parameters) {
    HRESULT hr;
    auto w = CreateWriter(path, &hr);
    ASSERT_TRUE(w) << path;
    DWORD index = 0;
    ASSERT_EQ(w->AddStream(OutputType().Get(), &index), S_OK);
    ASSERT_EQ(w->SetInputMediaType(index, InputType().Get(), parameters), S_OK);
    ASSERT_EQ(w->BeginWriting(), S_OK);
    for (int f = 0; f < count; ++f) {
        ASSERT_EQ(WritePixels(w.Get(), tstest::MovingPattern(f), 3000000 + f * step, step), S_OK);
    }
    ASSERT_EQ(w->Finalize(), S_OK);
}

TEST_F(SinkWriterTest, EffortFollowsTheRateOfTheSampleTimesNotTheTypes) {
    // 800 kbit/s at 320x240: 5.2 bits a pixel at 2 pictures a second, 0.4 at 25. The writer
    // opens its encoder for the type's 25 and opens it again after the second sample, before
    // any picture reached it and before the file's header (MP4, Matroska) is written.
    struct Case {
        const char* name;
        LONGLONG step;
        int count;
        long subme;
    } cases[] = {{"slow.mp4", 5000000, 12, kSubmeUltrafast},
                 {"slow.mkv", 5000000, 12, kSubmeUltrafast},
                 {"slow.ts", 5000000, 12, kSubmeUltrafast},
                 {"fast.mp4", kFrame, 30, kSubmeMedium},
                 {"single.mp4", kFrame, 1, kSubmeMedium}};  // held, then drained by Finalize
    for (const Case& c : cases) {
        const std::string path = dir_ / c.name;
        WriteAtStep(path, c.count, c.step, nullptr);
        EXPECT_EQ(tstest::X264Option(path, "subme"), c.subme) << c.name;
        tstest::Probe probe = tstest::ProbeFile(path);
        ASSERT_TRUE(probe.ok) << probe.errors;
        ASSERT_EQ(probe.packets.size(), size_t(c.count)) << c.name;
        EXPECT_TRUE(probe.packets[0].key) << c.name;
        EXPECT_EQ(probe.packets[0].pts * 10000000 / probe.TimeBaseDen(), 3000000) << c.name;
        tstest::DecodedVideo video = tstest::DecodeFile(path, kWidth, kHeight);
        EXPECT_TRUE(video.ok) << c.name << video.errors;
        ASSERT_EQ(video.frames.size(), size_t(c.count)) << c.name;
        // The first picture, held while the encoder was opened again, is the first one.
        // Bottom-up rows in memory (no stride on the input type): upright in the file flipped.
        const std::vector<uint8_t> first = tstest::FlipRows(tstest::MovingPattern(0));
        double error = 0;
        for (size_t i = 0, p = 0; i < first.size(); i += 4, p += 3) {
            for (int k = 0; k < 3; ++k)
                error += std::abs(int(first[i + k]) - video.frames[0][p + k]);
        }
        EXPECT_LT(error / (kWidth * kHeight * 3), 6) << c.name;
    }
}

TEST_F(SinkWriterTest, EncodingParametersPinEffortAndThreads) {
    struct Case {
        UINT32 qualityVsSpeed, threads;
        long subme;
        long slicedThreads;
    } cases[] = {{0, 1, kSubmeUltrafast, 0}, {100, 2, kSubmeMedium, 1}, {30, 1, kSubmeVeryfast, 0}};
    for (const Case& c : cases) {
        IMFAttributes* raw = nullptr;
        ASSERT_EQ(MFCreateAttributes(&raw, 2), S_OK);
        auto parameters = ComPtr<IMFAttributes>::Attach(raw);
        parameters->SetUINT32(CODECAPI_AVEncCommonQualityVsSpeed, c.qualityVsSpeed);
        parameters->SetUINT32(CODECAPI_AVEncNumWorkerThreads, c.threads);
        const std::string path = dir_ / ("pinned" + std::to_string(c.qualityVsSpeed) + ".mp4");
        WriteAtStep(path, 10, kFrame, parameters.Get());
        EXPECT_EQ(tstest::X264Option(path, "subme"), c.subme) << path;
        EXPECT_EQ(tstest::X264Option(path, "threads"), long(c.threads)) << path;
        EXPECT_EQ(tstest::X264Option(path, "sliced_threads"), c.slicedThreads) << path;
        EXPECT_EQ(tstest::DecodeFile(path, kWidth, kHeight).frames.size(), 10u) << path;
    }
}

}  // namespace
