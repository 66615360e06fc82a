// Where a camera streams, through the real tools: a camera on "/" pasted as it stands into
// tsprobe and tsrecord.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host_fixture.h"

using namespace tstest;

namespace {

struct ToolRun {
    int status = -1;
    std::string out;
};

ToolRun Tool(const std::string& tool, const std::vector<std::string>& args,
             const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{BinPath(tool)};
    argv.insert(argv.end(), args.begin(), args.end());
    ToolRun run;
    run.status = RunProgram(argv, 60000, &run.out, env);
    return run;
}

std::string ModuleDir() {
    const char* dir = std::getenv("TS_MODULE_DIR");
    return dir ? dir : "";
}

}  // namespace

// A camera that streams on "/" itself is used with its URL as pasted; the module's stream path
// is not added, and with it the camera answers 404.
TEST(CameraPaths, CameraOnRootAsPasted) {
    TestCamera camera({"--fps", "25", "--path", "/"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    ASSERT_EQ(camera.StreamUrl(), camera.BaseUrl());

    ToolRun probe = Tool("tsprobe", {"--frames", "3", camera.StreamUrl()});
    EXPECT_EQ(probe.status, 0) << probe.out;
    EXPECT_EQ(probe.out.rfind("connecting url=" + camera.BaseUrl() + "\n", 0), 0u) << probe.out;
    EXPECT_NE(probe.out.find("frame 3 bytes="), std::string::npos) << probe.out;
    probe = Tool("tsprobe", {"--frames", "1", "--stream-path", "MJPEG.CGI", camera.BaseUrl()});
    EXPECT_EQ(probe.status, 22) << probe.out;

    TempDir dir;
    const std::string file = dir.File("root.mkv");
    const ToolRun record =
        Tool("tsrecord", {"--registry-free", "--modules", ModuleDir(), "--url", camera.StreamUrl(),
                          "--frames", "5", "--every", "1", "--no-progress", file});
    EXPECT_EQ(record.status, 0) << record.out;
    EXPECT_EQ(VideoSummary(file), "h264 320 240 5");
}
