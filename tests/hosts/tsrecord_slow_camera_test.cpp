// tsrecord against cameras that never finish (headers or body trickled a byte at a time, or no
// answer): a time limit and a SIGINT end the recording within one receive time-out of the
// camera connection, whatever the camera does, and the file plays.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "host_fixture.h"
#include "hostile_camera.h"

using namespace tstest;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kReceiveTimeoutMs = 5000;  // the camera reader's receive time-out
// What a loaded machine may add to a bound: starting the program, finishing the file.
constexpr int kSlackMs = 3000;
// tsrecord's exit status when the file holds only status pictures.
constexpr int kNoCameraPicture = 5;

std::vector<std::string> Recorder(const std::string& url, const std::string& file,
                                  const std::vector<std::string>& more = {}) {
    const char* modules = std::getenv("TS_MODULE_DIR");
    std::vector<std::string> argv{BinPath("tsrecord"),
                                  "--registry-free",
                                  "--modules",
                                  modules ? modules : "",
                                  "--url",
                                  url,
                                  "--every",
                                  "1"};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.push_back(file);
    return argv;
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The file plays: ffprobe decodes at least one 320 x 240 H.264 frame.
void ExpectPlayable(const std::string& file) {
    const std::string summary = VideoSummary(file);
    EXPECT_EQ(summary.rfind("h264 320 240 ", 0), 0u) << summary;
    EXPECT_GE(SummaryFrames(summary), 1) << summary;
}

class SlowCamera : public ::testing::TestWithParam<Hostility> {};

TEST_P(SlowCamera, TimeLimitEndsTheRecordingOnTime) {
    LoopbackServer camera(HostileCamera(GetParam()));
    TempDir dir;
    const std::string file = dir.File("out.mp4");
    const auto start = Clock::now();
    std::string out;
    const int status = RunProgram(Recorder(camera.Url(), file, {"--seconds", "3"}), 60000, &out);
    const long long took = MsSince(start);
    // The file is finished with the camera's status pictures; 5 says no camera picture came.
    EXPECT_TRUE(status == 0 || status == kNoCameraPicture) << status << "\n" << out;
    EXPECT_LT(took, 3000 + kReceiveTimeoutMs + kSlackMs);
    ExpectPlayable(file);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SlowCamera,
                         ::testing::Values(Hostility::kSilent, Hostility::kDripHeaders,
                                           Hostility::kDripBody),
                         [](const auto& info) {
                             std::string name = HostilityName(info.param);
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

// A SIGINT right after the first frame, a little later, and after one receive time-out has
// passed (the camera connection then being made anew or deep in a trickled part).
class SlowCameraInterrupt : public ::testing::TestWithParam<std::tuple<Hostility, int>> {};

TEST_P(SlowCameraInterrupt, EndsWithinOneTimeout) {
    const auto [hostility, delayMs] = GetParam();
    LoopbackServer camera(HostileCamera(hostility));
    TempDir dir;
    const std::string file = dir.File("out.mp4");
    ChildProcess recorder(Recorder(camera.Url(), file, {"--progress", "--camera-timeout", "0"}), {},
                          "", dir.File("stderr"));
    ASSERT_TRUE(recorder.Started());
    // Recording once its progress line counts a frame.
    const auto started = Clock::now();
    // The progress line is redrawn in place, so only its latest drawing counts.
    auto latest = [&] {
        const std::string err = ReadFile(dir.File("stderr"));
        const size_t at = err.rfind("frames ");
        return at == std::string::npos ? std::string() : err.substr(at, 9);
    };
    while (latest().empty() || latest().rfind("frames 0 ", 0) == 0) {
        ASSERT_LT(MsSince(started), 20000) << ReadFile(dir.File("stderr"));
        ASSERT_EQ(recorder.Wait(20), -1) << ReadFile(dir.File("stderr"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(recorder.Pid(), SIGINT);
    const auto interrupted = Clock::now();
    const int status = recorder.Wait(kReceiveTimeoutMs + kSlackMs);
    EXPECT_TRUE(status == 0 || status == kNoCameraPicture)
        << status << ", ended " << MsSince(interrupted) << " ms after SIGINT\n"
        << ReadFile(dir.File("stderr"));
    ExpectPlayable(file);
}

INSTANTIATE_TEST_SUITE_P(Hosts, SlowCameraInterrupt,
                         ::testing::Combine(::testing::Values(Hostility::kSilent,
                                                              Hostility::kDripHeaders,
                                                              Hostility::kDripBody),
                                            ::testing::Values(0, 1500, kReceiveTimeoutMs + 1000)),
                         [](const auto& info) {
                             std::string name = HostilityName(std::get<0>(info.param)) + "_after_" +
                                                std::to_string(std::get<1>(info.param)) + "ms";
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });

}  // namespace
