// tsrecord at the camera's own size: a 1920 x 1080 camera gives a 1920 x 1080 file by default
// with the label scaled with the height, --size picks another size (320x240: today's file),
// --bitrate sets the rate, and the size recorded and the camera's own are in --json.
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "host_fixture.h"

using namespace tstest;

namespace {

std::string ModuleDir() {
    const char* dir = std::getenv("TS_MODULE_DIR");
    return dir ? dir : "";
}

struct RunResult {
    int status = -1;
    std::string out, err;
};

RunResult Record(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> argv{BinPath("tsrecord"), "--registry-free", "--modules", ModuleDir()};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, {}, dir.File("stdout"), dir.File("stderr"));
    RunResult run;
    run.status = child.Wait(60000);
    run.out = ReadFile(dir.File("stdout"));
    run.err = ReadFile(dir.File("stderr"));
    return run;
}

// Frame n (from 0) as ffmpeg decodes it, RGB24 top row first.
std::string FrameAt(const std::string& file, int n) {
    std::string out;
    RunProgram({"ffmpeg", "-v", "error", "-i", "file:" + file, "-vf",
                "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1", "-f", "rawvideo",
                "-pix_fmt", "rgb24", "-"},
               20000, &out);
    return out;
}

// Mean red, green and blue of the 4x4 block at (x, y) of a frame width pixels wide.
std::vector<double> At(const std::string& frame, int width, int x, int y) {
    std::vector<double> m(3, 0);
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx)
            for (int c = 0; c < 3; ++c)
                m[size_t(c)] +=
                    uint8_t(frame[(size_t(y + dy) * size_t(width) + size_t(x + dx)) * 3 + c]) /
                    16.0;
    return m;
}

bool IsRed(const std::vector<double>& c) {
    return c[0] > 150 && c[1] < 80 && c[2] < 80;
}

}  // namespace

TEST(TsrecordSize, RecordsTheCamerasOwnSizeWithTheLabelScaled) {
    TestCamera camera({"--fps", "25", "--size", "1920x1080"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string file = dir.File("hd.mp4");
    const RunResult run = Record(dir, {"--url", camera.StreamUrl(), "--label", "LABEL", "--every",
                                       "5", "--seconds", "3", "--json", file});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string summary = VideoSummary(file);
    EXPECT_EQ(summary.rfind("h264 1920 1080 ", 0), 0u) << summary;
    EXPECT_GE(SummaryFrames(summary), 8) << summary;
    const nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << run.out;
    EXPECT_EQ(j["size"], "1920x1080");
    EXPECT_EQ(j["camera_size"], "1920x1080");
    EXPECT_EQ(SummaryFrames(summary), j["frames"].get<int>());
    EXPECT_NE(run.err.find("recording at 1920x1080"), std::string::npos) << run.err;

    // The label's box at (45, 45): 10 pixels at 240 rows, scaled 4.5 times, and its 12 points
    // likewise: its box reaches well below y = 100, while x = 30 left of it is the red band.
    // The last frame: the file may begin with the status picture shown while the camera filter
    // connects again at the camera's size (longer on a loaded machine).
    const std::string frame = FrameAt(file, SummaryFrames(summary) - 1);
    ASSERT_EQ(frame.size(), size_t(1920) * 1080 * 3);
    const std::vector<double> box = At(frame, 1920, 48, 100), left = At(frame, 1920, 30, 100),
                              above = At(frame, 1920, 48, 30), band = At(frame, 1920, 960, 150);
    EXPECT_LT(box[0] + box[1] + box[2], 120) << box[0] << " " << box[1] << " " << box[2];
    EXPECT_TRUE(IsRed(left));
    EXPECT_TRUE(IsRed(above));
    EXPECT_TRUE(IsRed(band));
}

// --size 320x240 gives today's file from the same camera; --size WxH and --bitrate (also as
// config keys) set the file's size and rate; a size the camera filter does not offer, or a bad
// rate, is refused with its option.
TEST(TsrecordSize, SizeAndBitRateOptions) {
    TestCamera camera({"--fps", "25", "--size", "1920x1080"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string small = dir.File("small.mkv");
    RunResult run = Record(dir, {"--url", camera.StreamUrl(), "--size", "320x240", "--frames", "4",
                                 "--every", "1", "--json", small});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(VideoSummary(small), "h264 320 240 4");
    nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_EQ(j["size"], "320x240");
    EXPECT_EQ(j["camera_size"], "1920x1080");
    EXPECT_EQ(run.err.find("recording at"), std::string::npos) << "no restart: " << run.err;

    // The same 1280 x 720 recording at two rates: the higher one makes the larger file.
    long bytes[2] = {0, 0};
    int i = 0;
    for (const char* rate : {"200k", "4M"}) {
        const std::string file = dir.File(std::string("rate-") + rate + ".mkv");
        run = Record(dir, {"--url", camera.StreamUrl(), "--size", "1280x720", "--bitrate", rate,
                           "--frames", "25", "--every", "1", "--label", "", "--json", file});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(VideoSummary(file), "h264 1280 720 25");
        j = nlohmann::json::parse(run.out, nullptr, false);
        bytes[i++] = j["bytes"].get<long>();
    }
    EXPECT_GT(bytes[1], bytes[0] * 3) << bytes[0] << " " << bytes[1];

    const std::string config = dir.File("cameras.toml");
    ASSERT_TRUE(WriteFile(config, "[[camera]]\nurl = \"" + camera.StreamUrl() +
                                      "\"\nsize = \"640x360\"\nbitrate = \"500k\"\noutput = \"" +
                                      dir.File("yard.mkv") + "\"\nevery = 1\n"));
    run = Record(dir, {"--config", config, "--frames", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(VideoSummary(dir.File("yard.mkv")), "h264 640 360 3");

    struct Bad {
        std::vector<std::string> args;
        std::string said;
    } bad[] = {
        {{"--size", "641x480"}, "--size: '641x480'"},
        {{"--size", "big"}, "--size: 'big'"},
        {{"--bitrate", "fast"}, "--bitrate: 'fast'"},
        {{"--bitrate", "5"}, "--bitrate: '5'"},
        {{"--size", "8000x6000"}, "not a size the camera filter offers"},
    };
    for (const Bad& b : bad) {
        std::vector<std::string> args{"--url", camera.StreamUrl(), "--frames", "1"};
        args.insert(args.end(), b.args.begin(), b.args.end());
        args.push_back(dir.File("bad.mkv"));
        run = Record(dir, args);
        EXPECT_EQ(run.status, 2) << b.said << ": " << run.err;
        EXPECT_NE(run.err.find(b.said), std::string::npos) << run.err;
    }
}
