// tsrecord end to end against tscam: the file ffprobe reads, the frame count for --every, the
// label and orientation in a decoded frame, registry and registry-free creation, an unreachable
// camera, SIGINT.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host_fixture.h"
#include "loopback_server.h"

using namespace tstest;

namespace {

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// ffprobe's count of decoded frames and the stream's codec and size ("h264 320x240 15").
std::string Summary(const std::string& file) {
    std::string out;
    RunProgram(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
         "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", "file:" + file},
        20000, &out);
    // csv order: codec_name,width,height,nb_read_frames
    for (char& c : out)
        if (c == ',') c = ' ';
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

int FrameCount(const std::string& summary) {
    const size_t space = summary.rfind(' ');
    return space == std::string::npos ? -1 : std::atoi(summary.c_str() + space + 1);
}

// The first frame decoded by ffmpeg, RGB24 top row first.
std::string FirstFrame(const std::string& file) {
    std::string out;
    RunProgram({"ffmpeg", "-v", "error", "-i", "file:" + file, "-frames:v", "1", "-f", "rawvideo",
                "-pix_fmt", "rgb24", "-"},
               20000, &out);
    return out;
}

// Mean colour of the 4x4 block whose top-left corner is (x, y) in picture coordinates.
Rgb At(const std::string& frame, int x, int y) {
    Rgb m;
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) {
            const size_t o = (size_t(y + dy) * 320 + size_t(x + dx)) * 3;
            m.r += uint8_t(frame[o]) / 16.0;
            m.g += uint8_t(frame[o + 1]) / 16.0;
            m.b += uint8_t(frame[o + 2]) / 16.0;
        }
    return m;
}

std::vector<std::string> Record(const std::vector<std::string>& args) {
    std::vector<std::string> argv{BinPath("tsrecord")};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string ModuleDir() {
    const char* dir = std::getenv("TS_MODULE_DIR");
    return dir ? dir : "";
}

}  // namespace

TEST(Tsrecord, RecordsLabelledUprightFramesAtTheInterval) {
    const std::vector<std::string> env{"CAM_PW=s3cret!"};
    TestCamera camera({"--fps", "25", "--user", "admin", "--password-env", "CAM_PW"}, env);
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::string file = dir.File("out.mp4");
    const int status =
        RunProgram(Record({"--registry-free", "--modules", ModuleDir(), "--url", camera.BaseUrl(),
                           "--user", "admin", "--password-env", "CAM_PW", "--label", "LABEL",
                           "--every", "5", "--seconds", "3", file}),
                   30000, nullptr, env);
    ASSERT_EQ(status, 0);
    const std::string summary = Summary(file);
    EXPECT_EQ(summary.rfind("h264 320 240 ", 0), 0u) << summary;
    // 25 samples a second, one in five kept, for three seconds: about 15.
    EXPECT_GE(FrameCount(summary), 10) << summary;
    EXPECT_LE(FrameCount(summary), 20) << summary;

    const std::string frame = FirstFrame(file);
    ASSERT_EQ(frame.size(), 320u * 240 * 3);
    // The label's black box starts at (10, 10), left of its first glyph; around it the camera's
    // red top band, and the green band at the bottom: the picture is upright and the camera
    // accepted the credentials (an error would show the blue status picture).
    const Rgb box = At(frame, 10, 12), above = At(frame, 30, 2), top = At(frame, 200, 30),
              bottom = At(frame, 160, 220);
    EXPECT_LT(box.r + box.g + box.b, 120) << box.r << " " << box.g << " " << box.b;
    for (const Rgb& red : {above, top}) {
        EXPECT_GT(red.r, 150);
        EXPECT_LT(red.g, 80);
        EXPECT_LT(red.b, 80);
    }
    EXPECT_GT(bottom.g, 150);
    EXPECT_LT(bottom.r, 80);
    EXPECT_LT(bottom.b, 80);
    EXPECT_EQ(camera.Output().find("s3cret"), std::string::npos);
}

TEST(Tsrecord, CreatesTheFiltersThroughTheRegistry) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    const std::vector<std::string> env{"TS_REGISTRY=" + dir.File("registry.db")};
    const std::string file = dir.File("out.mkv");
    const auto args = Record({"--url", camera.BaseUrl(), "--every", "1", "--frames", "5", file});
    std::string out;
    // Not registered yet: refused with a message that says so.
    EXPECT_EQ(RunProgram(args, 20000, nullptr, env), 1);
    for (const char* module : {"TsMjpgClient.so", "TsTextWriter.so", "TsDropper.so"})
        ASSERT_EQ(RunProgram({BinPath("tsregsvr"), ModuleDir() + "/" + module}, 20000, &out, env),
                  0)
            << out;
    ASSERT_EQ(RunProgram(args, 20000, nullptr, env), 0);
    EXPECT_EQ(Summary(file), "h264 320 240 5");
}

TEST(Tsrecord, UnreachableCameraRecordsTheStatusPictureUntilInterrupted) {
    TempDir dir;
    const std::string file = dir.File("out.mp4");
    ChildProcess recorder(
        Record({"--registry-free", "--modules", ModuleDir(), "--url",
                "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/", "--every", "2", file}),
        {}, "", dir.File("stderr"));
    ASSERT_TRUE(recorder.Started());
    // Let it record a little (until its progress line counts frames), then interrupt it.
    for (int i = 0; i < 100 && ReadFile(dir.File("stderr")).find("frames 5 ") == std::string::npos;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(recorder.Pid(), SIGINT);
    EXPECT_EQ(recorder.Wait(10000), 0) << ReadFile(dir.File("stderr"));
    EXPECT_NE(ReadFile(dir.File("stderr")).find("interrupted"), std::string::npos);
    const std::string summary = Summary(file);
    EXPECT_EQ(summary.rfind("h264 320 240 ", 0), 0u) << summary;
    EXPECT_GE(FrameCount(summary), 5) << summary;
    const std::string frame = FirstFrame(file);
    ASSERT_EQ(frame.size(), 320u * 240 * 3);
    const Rgb status = At(frame, 160, 200);
    EXPECT_GT(status.b, 150);
    EXPECT_LT(status.r, 60);
    EXPECT_LT(status.g, 60);
}

TEST(Tsrecord, RefusesBadArguments) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{},
                                                 {"--every", "0", "x.mp4"},
                                                 {"--seconds", "1", "--frames", "2", "x.mp4"},
                                                 {"--modules", "/tmp", "x.mp4"},
                                                 {"--user", "admin", "x.mp4"},
                                                 {"--password-env", "UNSET_VARIABLE_X", "x.mp4"},
                                                 {"a.mp4", "b.mp4"}})
        EXPECT_EQ(RunProgram(Record(args), 5000), 2) << args.size();
}
