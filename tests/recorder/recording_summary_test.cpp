// A tsrecord process's summary: the --json objects, the exit status of several cameras, and the
// progress lines that show each camera meanwhile.
#include "recording_summary.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "progress_board.h"

namespace {

TEST(RecordingSummary, JsonCarriesTheSummaryAndTheFirstFileAsOutput) {
    Summary s;
    s.frames = 12;
    s.cameraFrames = 10;
    s.dropped = 1;
    s.seconds = 2.34567;
    s.bytes = 12345.6;
    s.cameraState = "streaming";
    s.lastError = 90008;
    s.result = "done";
    s.files = {{"a-1.mkv", 7, S_OK}, {"a-2.mkv", 5, E_FAIL}};
    const nlohmann::json j = CameraJson(s, "a-%H.mkv", "http://127.0.0.1:1/x");
    EXPECT_EQ(j["output"], "a-1.mkv");
    ASSERT_EQ(j["files"].size(), 2u);
    EXPECT_EQ(j["files"][0]["frames"], 7);
    EXPECT_EQ(j["files"][0]["whole"], true);
    EXPECT_EQ(j["files"][1]["whole"], false);
    EXPECT_EQ(j["camera_url"], "http://127.0.0.1:1/x");
    EXPECT_EQ(j["seconds"], 2.346);
    EXPECT_EQ(j["bytes"], 12345);
    EXPECT_EQ(j["last_error"], 90008);
    EXPECT_EQ(j["exit_status"], 0);

    Summary notStarted;
    notStarted.result = "not started";
    notStarted.exitStatus = 4;
    EXPECT_EQ(CameraJson(notStarted, "b.mp4", "")["output"], "b.mp4");
}

TEST(RecordingSummary, TheFirstCameraThatDidNotRecordGivesTheStatus) {
    EXPECT_EQ(FirstFailure({0, 0}), 0);
    EXPECT_EQ(FirstFailure({0, 5, 3}), 5);
    EXPECT_EQ(FirstFailure({}), 0);

    const std::vector<nlohmann::json> cameras = {{{"name", "door"}}, {{"name", "yard"}}};
    const nlohmann::json many = RecordingJson(cameras, true, 5);
    EXPECT_EQ(many["exit_status"], 5);
    EXPECT_EQ(many["result"], "failed");
    EXPECT_EQ(many["cameras"].size(), 2u);
    EXPECT_EQ(RecordingJson(cameras, true, 0)["result"], "done");
    EXPECT_EQ(RecordingJson(cameras, false, 0), cameras.front());
}

TEST(ProgressBoard, LinesAreCutToTheWidthAtACharacter) {
    CameraProgress p;
    p.state = "streaming";
    p.cameraFps = 5;
    p.frames = 3;
    p.skipped = 27;  // withheld by the frame dropper
    p.lost = 1;      // missed by the recorder
    p.bytes = 2e6;
    p.seconds = 4;
    EXPECT_EQ(ProgressLine("door", p, 0),
              "door: streaming  in 5.0 fps  frames 3  skipped 27  lost 1  2.0 MB  4.00 Mbit/s  "
              "time 4.0 s");
    EXPECT_EQ(ProgressLine("", CameraProgress{}, 0).rfind("starting  in 0.0 fps", 0), 0u);
    p.state = "\xC3\xA9t\xC3\xA9";  // two-byte characters where the cut falls
    EXPECT_EQ(ProgressLine("", p, 4), "\xC3\xA9t");
    EXPECT_EQ(ProgressLine("", p, 5), "\xC3\xA9t\xC3\xA9");
}

// The board's output, read back.
struct Captured {
    char* data = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&data, &size);
    ~Captured() { std::free(data); }
    std::string Text() {
        std::fflush(file);
        return std::string(data, size);
    }
};

TEST(ProgressBoard, QuietKeepsOnlyWhatIsAlwaysSaidAndTracesComeInWholeLines) {
    Captured out;
    {
        ProgressBoard board(true, false, true, out.file);
        board.Say("door", "camera streaming", false);
        board.Say("door", "cannot write x", true);
        board.Trace("piece ");
        EXPECT_EQ(out.Text(), "tsrecord: door: cannot write x\n");
        board.Trace("of a line\nand a rest");
        EXPECT_EQ(out.Text(), "tsrecord: door: cannot write x\npiece of a line\n");
        board.FlushTrace();
    }
    EXPECT_EQ(out.Text(), "tsrecord: door: cannot write x\npiece of a line\nand a rest\n");
    std::fclose(out.file);
}

}  // namespace
