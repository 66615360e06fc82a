// TsEncoder.dll under Mono: a C# host (compiled by the test fixture) drives the managed
// StreamingEncoder; ffprobe and ffmpeg check the files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "media_probe.h"

namespace {

constexpr int64_t kHns = 10000000;  // 100-ns units a second

// Runs one scenario of the host in dir; the host's own checks must all pass.
tstest::ProgramResult RunHost(const std::string& scenario, const std::string& dir) {
    return tstest::RunProgram({"env", "MONO_PATH=" ASSEMBLY_DIR, MONO, HOST_EXE, scenario, dir});
}

std::vector<std::string> Facts(const std::string& out, const std::string& key) {
    std::vector<std::string> values;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(key + " ", 0) == 0) values.push_back(line.substr(key.size() + 1));
    }
    return values;
}

// Packet times of a probe in 100-ns units.
int64_t Hns(const tstest::Probe& probe, int64_t t) {
    return t * kHns / probe.TimeBaseDen();
}

int64_t DurationHns(const tstest::Probe& probe) {
    return Hns(probe, std::stoll(probe.stream.at("duration_ts")));
}

// Red above the middle and blue below, away from the square and the chroma edges.
void ExpectUpright(const tstest::DecodedVideo& v, size_t f, bool upright) {
    const int red = upright ? 2 : 0, blue = upright ? 0 : 2;
    EXPECT_GT(v.Mean(f, red, 5, 90), 200) << "frame " << f;
    EXPECT_LT(v.Mean(f, blue, 5, 90), 50) << "frame " << f;
    EXPECT_GT(v.Mean(f, blue, 150, 235), 200) << "frame " << f;
    EXPECT_LT(v.Mean(f, red, 150, 235), 50) << "frame " << f;
}

// Middle column of the white square (green only there) in rows 110..130 of frame f.
double SquareCentre(const tstest::DecodedVideo& v, size_t f) {
    double sum = 0, weight = 0;
    const auto& px = v.frames.at(f);
    for (int y = 110; y < 130; ++y) {
        for (int x = 0; x < v.width; ++x) {
            double g = px[(size_t(y) * v.width + x) * 3 + 1];
            if (g > 128) {
                sum += x * g;
                weight += g;
            }
        }
    }
    return weight > 0 ? sum / weight : -1;
}

class ManagedEncoderTest : public ::testing::Test {
  protected:
    tstest::TempDir dir_;
};

TEST_F(ManagedEncoderTest, FiftyDrawnBitmapsAtIrregularTimes) {
    tstest::ProgramResult run = RunHost("fifty", dir_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    std::vector<std::string> times = Facts(run.out, "time");
    ASSERT_EQ(times.size(), 50u);

    std::string path = dir_ / "fifty.mp4";
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.stream["codec_name"], "h264");
    EXPECT_EQ(probe.stream["width"], "320");
    EXPECT_EQ(probe.stream["height"], "240");
    ASSERT_EQ(probe.packets.size(), 50u);
    for (size_t i = 0; i < 50; ++i) {
        EXPECT_EQ(Hns(probe, probe.packets[i].pts), std::stoll(times[i])) << "frame " << i;
    }
    // The last frame lasts as long as the step before it.
    EXPECT_EQ(DurationHns(probe), 2 * std::stoll(times[49]) - std::stoll(times[48]));

    tstest::DecodedVideo video = tstest::DecodeFile(path, 320, 240);
    ASSERT_EQ(video.frames.size(), 50u) << video.errors;
    for (size_t f = 0; f < 50; ++f) {
        ExpectUpright(video, f, true);
        EXPECT_NEAR(SquareCentre(video, f), 4 + 5 * double(f) + 14.5, 1.5) << "frame " << f;
    }
}

TEST_F(ManagedEncoderTest, EdgeCasesThroughTheManagedSurface) {
    tstest::ProgramResult run = RunHost("edges", dir_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;

    // Upright, then upside down (the flipped bitmap passed again); the equal and the lower
    // time stamp are missing, the 24-bpp and the 640x480 bitmaps were never written.
    std::string edges = dir_ / "edges.mp4";
    tstest::Probe probe = tstest::ProbeFile(edges);
    ASSERT_TRUE(probe.ok) << probe.errors;
    ASSERT_EQ(probe.packets.size(), 3u);
    EXPECT_EQ(Hns(probe, probe.packets[0].pts), 1000000);
    EXPECT_EQ(Hns(probe, probe.packets[1].pts), 2000000);
    EXPECT_EQ(Hns(probe, probe.packets[2].pts), 3000000);
    EXPECT_EQ(DurationHns(probe), 3000000 + 1500000);  // measured back to the lower stamp
    tstest::DecodedVideo video = tstest::DecodeFile(edges, 320, 240);
    ASSERT_EQ(video.frames.size(), 3u) << video.errors;
    ExpectUpright(video, 0, true);
    ExpectUpright(video, 1, false);
    ExpectUpright(video, 2, true);

    // Second Init: the duration reaches back to the earlier file's last stamp; after Finish a
    // frame is not written but its stamp counts for the next file.
    struct Expected {
        const char* name;
        int64_t pts, duration;
    } files[] = {{"second.mp4", 5000000, 5000000 + 2000000},
                 {"third.mp4", 9000000, 9000000 + 1000000}};
    for (const Expected& e : files) {
        tstest::Probe p = tstest::ProbeFile(dir_ / e.name);
        ASSERT_TRUE(p.ok) << e.name << p.errors;
        ASSERT_EQ(p.packets.size(), 1u) << e.name;
        EXPECT_EQ(Hns(p, p.packets[0].pts), e.pts) << e.name;
        EXPECT_EQ(DurationHns(p), e.duration) << e.name;
    }

    tstest::Probe accented = tstest::ProbeFile(dir_ / "vid\xC3\xA9o \xE6\x97\xA5\xE6\x9C\xAC.mp4");
    ASSERT_TRUE(accented.ok) << accented.errors;
    EXPECT_EQ(accented.packets.size(), 3u);
    tstest::Probe disposed = tstest::ProbeFile(dir_ / "disposed.mp4");
    ASSERT_TRUE(disposed.ok) << disposed.errors;
    EXPECT_EQ(disposed.packets.size(), 30u);

    // Refused paths: empty, null, too long, a NUL inside, a missing folder, no container.
    const std::vector<std::string> refused = {"80070057", "80070057", "800700CE",
                                              "80070057", "80070003", "C00D36C4"};
    EXPECT_EQ(Facts(run.out, "refused"), refused);
    size_t entries = size_t(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                          std::filesystem::directory_iterator()));
    EXPECT_EQ(entries, 5u);  // edges, second, third, accented, disposed: nothing refused
}

TEST_F(ManagedEncoderTest, SizedFileOfHdBitmaps) {
    tstest::ProgramResult run = RunHost("sized", dir_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    std::string path = dir_ / "hd.mp4";
    tstest::Probe probe = tstest::ProbeFile(path);
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.stream["width"], "1280");
    EXPECT_EQ(probe.stream["height"], "720");
    ASSERT_EQ(probe.packets.size(), 10u);  // the 320x240 and 1280x718 bitmaps were not written
    EXPECT_EQ(Hns(probe, probe.packets[0].pts), 1000000);
    tstest::DecodedVideo v = tstest::DecodeFile(path, 1280, 720);
    ASSERT_EQ(v.frames.size(), 10u) << v.errors;
    for (size_t f = 0; f < 10; f += 9) {
        EXPECT_GT(v.Mean(f, 2, 10, 300), 200) << "frame " << f;   // red on top
        EXPECT_GT(v.Mean(f, 0, 420, 710), 200) << "frame " << f;  // blue below
        // The white square's left edge, on its middle row.
        const auto& px = v.frames[f];
        int edge = -1;
        for (int x = 0; x < v.width && edge < 0; ++x) {
            if (px[(size_t(360) * v.width + x) * 3 + 1] > 128) edge = x;
        }
        EXPECT_NEAR(edge, 100 + 20 * int(f), 2) << "frame " << f;
    }
    EXPECT_FALSE(tstest::FileExists(dir_ / "minus.mp4"));
    EXPECT_FALSE(tstest::FileExists(dir_ / "zero.mp4"));
}

TEST_F(ManagedEncoderTest, CollectedUnfinishedEncoderLeavesACompleteFile) {
    tstest::ProgramResult run = RunHost("collected", dir_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    // The copy taken right after the collection: finalised by then, so every frame is there
    // (without the finaliser the encoder's delay and the open fragment would be missing).
    std::string snapshot = dir_ / "collected-snapshot.mp4";
    tstest::Probe probe = tstest::ProbeFile(snapshot);
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.packets.size(), 40u);
    tstest::DecodedVideo video = tstest::DecodeFile(snapshot, 320, 240);
    EXPECT_EQ(video.frames.size(), 40u) << video.errors;
}

TEST_F(ManagedEncoderTest, AssemblyIsStrongNamedClsCompliantAndHiddenFromCom) {
    tstest::ProgramResult run = RunHost("identity", dir_.path());
    ASSERT_EQ(run.exitCode, 0) << run.err << run.out;
    auto fact = [&](const std::string& key) {
        std::vector<std::string> v = Facts(run.out, key);
        return v.size() == 1 ? v[0] : std::string("(missing)");
    };
    EXPECT_EQ(fact("version"), TS_VERSION ".0");
    EXPECT_EQ(fact("publickeytoken").size(), 23u) << fact("publickeytoken");  // 8 bytes
    EXPECT_EQ(fact("clscompliant"), "True");
    EXPECT_EQ(fact("comvisible"), "False");
    EXPECT_EQ(fact("encodeframe-clscompliant"), "False");  // its ulong is outside the CLS
    EXPECT_EQ(fact("disposable"), "True");
}

}  // namespace
