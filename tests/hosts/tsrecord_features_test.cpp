// tsrecord end to end against tscam: segments whose frame times join across the cuts, a time
// label that changes every second where --label-at puts it, and several cameras of a config
// file in one process, one of them down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <sstream>

#include "frame_times.h"
#include "host_fixture.h"
#include "loopback_server.h"

using namespace tstest;

namespace {

std::string ModuleDir() {
    const char* dir = std::getenv("TS_MODULE_DIR");
    return dir ? dir : "";
}

std::vector<std::string> Record(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BinPath("tsrecord"), "--registry-free", "--modules",
                                  ModuleDir(),         "--no-progress",   "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// Runs tsrecord; its JSON summary (null when it printed none) and its stderr.
struct RecorderRun {
    int status = -1;
    nlohmann::json summary;
    std::string log;
};

RecorderRun RunRecorder(const std::vector<std::string>& args, const TempDir& dir) {
    RecorderRun run;
    ChildProcess child(Record(args), {}, dir.File("stdout"), dir.File("stderr"));
    run.status = child.Wait(60000);
    run.log = ReadFile(dir.File("stderr"));
    run.summary = nlohmann::json::parse(ReadFile(dir.File("stdout")), nullptr, false);
    return run;
}

}  // namespace

TEST(TsrecordSegments, FilesJoinWithoutGapOrRepeat) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const RecorderRun run = RunRecorder({"--url", camera.StreamUrl(), "--every", "1", "--segment",
                                         "2", "--seconds", "5", dir.File("seg.mkv")},
                                        dir);
    ASSERT_EQ(run.status, 0) << run.log;
    ASSERT_TRUE(run.summary.is_object()) << run.log;
    const auto& files = run.summary["files"];
    // No time token in the name: the next files are numbered.
    ASSERT_EQ(files.size(), 3u) << run.summary.dump();
    EXPECT_EQ(files[1]["path"], dir.File("seg-2.mkv"));
    std::vector<std::vector<double>> times;
    uint64_t total = 0;
    for (const auto& file : files) {
        times.push_back(FrameTimes(file["path"]));
        EXPECT_EQ(times.back().size(), file["frames"].get<size_t>()) << file.dump();
        EXPECT_TRUE(file["whole"].get<bool>());
        total += times.back().size();
    }
    EXPECT_EQ(total, run.summary["frames"].get<uint64_t>());
    // The cuts fall every 2 s of frame time from the first frame; across each cut the next
    // frame is later than the last one, and its picture is the camera's next one (read off the
    // test pattern), unless the recorder says it missed camera pictures.
    const double origin = times[0].front();
    double widest = 0;
    for (const auto& t : times)
        for (size_t i = 1; i < t.size(); ++i) {
            ASSERT_GT(t[i], t[i - 1]);
            widest = std::max(widest, t[i] - t[i - 1]);
        }
    EXPECT_LT(widest, 0.2);
    for (size_t k = 0; k + 1 < times.size(); ++k) {
        const double last = times[k].back(), next = times[k + 1].front();
        const double cut = origin + 2.0 * double(k + 1);
        EXPECT_LT(last, cut + 0.001) << "file " << k;
        EXPECT_GE(next, cut - 0.001) << "file " << k + 1;
        EXPECT_GT(next, last);
        EXPECT_LT(next - last, 0.2) << "cut " << k;
        const std::string before = Frames(files[k]["path"]), after = Frames(files[k + 1]["path"]);
        ASSERT_GE(before.size(), kFrameBytes);
        ASSERT_GE(after.size(), kFrameBytes);
        const int step =
            (BarFrame(after, 0) - BarFrame(before, before.size() / kFrameBytes - 1) + 80) % 80;
        EXPECT_GE(step, 1) << "cut " << k << ": the last picture again";
        if (run.summary["dropped"].get<uint64_t>() == 0) {
            EXPECT_EQ(step, 1) << "cut " << k;
        }
    }
}

TEST(TsrecordLabel, TimeLabelChangesEverySecondWhereAndHowItIsAsked) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string file = dir.File("label.mkv");
    // On tscam's green bottom band: a blue box with white text at (40, 190).
    const RecorderRun run =
        RunRecorder({"--url",  camera.StreamUrl(), "--every",     "1",          "--seconds",
                     "3.6",    "--wait-camera",    "--label",     "%H:%M:%S",   "--label-at",
                     "40,190", "--label-color",    "white",       "--label-bg", "#0000FF",
                     "--font", "Liberation Sans",  "--font-size", "14",         file},
                    dir);
    ASSERT_EQ(run.status, 0) << run.log;
    const std::string frames = Frames(file);
    const size_t count = frames.size() / kFrameBytes;
    ASSERT_GE(count, 60u);
    // The box: blue at its top-left corner, green (the camera) just left of and above it.
    const uint8_t* box = PixelOf(frames, count - 1, 42, 192);
    const uint8_t* left = PixelOf(frames, count - 1, 34, 195);
    const uint8_t* above = PixelOf(frames, count - 1, 60, 185);
    EXPECT_GT(box[2], 150);
    EXPECT_LT(box[1], 80);
    for (const uint8_t* green : {left, above}) {
        EXPECT_GT(green[1], 150);
        EXPECT_LT(green[2], 80);
    }
    // The white glyphs within the box, frame by frame.
    auto glyphs = [&](size_t f) {
        std::vector<bool> on;
        for (int y = 190; y < 215; ++y)
            for (int x = 40; x < 140; ++x) {
                const uint8_t* p = PixelOf(frames, f, x, y);
                on.push_back(p[0] > 160 && p[1] > 160 && p[2] > 160);
            }
        return on;
    };
    std::vector<size_t> changes;  // frames whose text differs from the frame before
    std::vector<bool> before = glyphs(0);
    EXPECT_GT(std::count(before.begin(), before.end(), true), 40);
    for (size_t f = 1; f < count; ++f) {
        const std::vector<bool> now = glyphs(f);
        size_t differ = 0;
        for (size_t i = 0; i < now.size(); ++i) differ += now[i] != before[i];
        if (differ > 15) changes.push_back(f);
        before = now;
    }
    // 3.6 s at 25 frames a second: the text changes three or four times, a second (25 frames,
    // give or take the camera's jitter) apart.
    ASSERT_GE(changes.size(), 3u);
    ASSERT_LE(changes.size(), 4u);
    for (size_t i = 1; i < changes.size(); ++i) {
        EXPECT_GE(changes[i] - changes[i - 1], 20u);
        EXPECT_LE(changes[i] - changes[i - 1], 30u);
    }
}

TEST(TsrecordCameras, OneCameraDownNeverStopsTheOther) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string down = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/";
    for (const bool wait : {false, true}) {
        const std::string config = dir.File("cameras.toml");
        ASSERT_TRUE(WriteFile(
            config,
            "[defaults]\nevery = 1\n\n"
            "[[camera]]\nname = \"yard\"\nurl = \"" +
                camera.StreamUrl() + "\"\noutput = \"" + dir.File("yard.mkv") +
                "\"\nlabel = \"Yard\"\n\n"
                "[[camera]]\nname = \"door\"\nurl = \"" +
                down + "\"\noutput = \"" + dir.File("door.mkv") +
                // It gives up after a second, long before the others end.
                "\"\ncamera-timeout = 1\nwait-camera = " + (wait ? "true" : "false") + "\n" +
                // Its folder is missing: left out, the others record.
                (wait ? ""
                      : "[[camera]]\nname = \"gate\"\noutput = \"" + dir.File("none/gate.mkv") +
                            "\"\n")));
        const RecorderRun run = RunRecorder({"--config", config, "--seconds", "4", "-y"}, dir);
        // The door camera never sent a picture and gave up early: the first camera in the file
        // that did not record gives the exit status, after the others finished.
        EXPECT_EQ(run.status, 5) << run.log;
        ASSERT_TRUE(run.summary.is_object()) << run.log;
        const auto& cameras = run.summary["cameras"];
        ASSERT_EQ(cameras.size(), wait ? 2u : 3u);
        if (!wait) {
            EXPECT_EQ(cameras[2]["result"], "not started");
            EXPECT_EQ(cameras[2]["exit_status"], 4);
            EXPECT_NE(run.log.find("tsrecord: gate: " + dir.File("none/gate.mkv") + ": "),
                      std::string::npos)
                << run.log;
        }
        const auto& yard = cameras[0];
        const auto& door = cameras[1];
        EXPECT_EQ(yard["name"], "yard");
        EXPECT_EQ(yard["result"], "done");
        EXPECT_EQ(door["result"], "no camera picture");
        EXPECT_LT(door["seconds"].get<double>(), 3) << door.dump();
        // The yard camera recorded the whole four seconds at its 25 pictures a second.
        EXPECT_GE(yard["camera_frames"].get<int>(), 80) << yard.dump();
        EXPECT_EQ(FrameTimes(dir.File("yard.mkv")).size(), yard["frames"].get<size_t>());
        EXPECT_EQ(door["camera_frames"], 0);
        const size_t doorFrames = FrameTimes(dir.File("door.mkv")).size();
        EXPECT_EQ(doorFrames, door["frames"].get<size_t>());
        if (wait) {
            EXPECT_EQ(doorFrames, 0u);
        } else {
            // The status pictures of the camera filter: blue.
            ASSERT_GE(doorFrames, 10u);
            const std::string frames = Frames(dir.File("door.mkv"));
            const uint8_t* p = PixelOf(frames, doorFrames - 1, 160, 200);
            EXPECT_GT(p[2], 150);
            EXPECT_LT(p[0], 60);
        }
        // Each camera's states and messages come on lines of their own, with its name.
        EXPECT_NE(run.log.find("tsrecord: yard: camera streaming\n"), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("tsrecord: door: camera failed: "), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("door: no camera picture"), std::string::npos) << run.log;
        EXPECT_NE(run.log.find("yard: done: "), std::string::npos) << run.log;
    }
}
