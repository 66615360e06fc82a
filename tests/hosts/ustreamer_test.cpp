// tsprobe against Debian's ustreamer behind its Basic login. Without a V4L2 device (none in a
// container) ustreamer streams its stand-in picture, here a JPEG of the test's own, so its HTTP
// side, stream form and login are tested without a camera.
#include <gtest/gtest.h>

#include "host_fixture.h"
#include "loopback_server.h"

using namespace tstest;

namespace {

TEST(Ustreamer, BasicLoginStreamsItsPictureAndAWrongPasswordIsRefused) {
    const std::string program = ProgramPath("ustreamer");
    if (program.empty()) GTEST_SKIP() << "ustreamer is not installed";
    TempDir dir;
    const std::string blank = dir.File("blank.jpg");
    ASSERT_EQ(RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                          "color=c=0xE07010:s=320x240", "-frames:v", "1", blank},
                         30000),
              0);
    const uint16_t port = UnusedPort();
    ChildProcess ustreamer(
        {program, "--device", dir.File("no-video"), "--host", "127.0.0.1", "--port",
         std::to_string(port), "--user", "viewer", "--passwd", "u5treamer", "--blank", blank},
        {}, dir.File("ustreamer.log"), dir.File("ustreamer.log"));
    ASSERT_TRUE(WaitForListener(port, 20000)) << ReadFile(dir.File("ustreamer.log"));
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/stream";
    auto probe = [&](const std::string& password, std::vector<std::string> args) {
        args.insert(args.end(), {"--user", "viewer", "--password-env", "STREAM_PW", url});
        return RunJsonTool("tsprobe", args, {"STREAM_PW=" + password});
    };

    const std::string png = dir.File("status.png");
    const JsonRun right = probe("u5treamer", {"--frames", "3", "--status", png});
    EXPECT_EQ(right.status, 0) << right.err << ReadFile(dir.File("ustreamer.log"));
    EXPECT_EQ(right.json["frames"], 3);
    EXPECT_EQ(right.json["boundary"], "boundarydonotcross");
    EXPECT_EQ(right.json["login"]["scheme"], "basic");
    // The picture the camera filter delivers is ustreamer's stand-in, orange, not a status
    // picture.
    const std::string frame = FirstFrame(png);
    ASSERT_EQ(frame.size(), 320u * 240 * 3);
    const Rgb picture = At(frame, 160, 120);
    EXPECT_GT(picture.r, 180);
    EXPECT_LT(picture.b, 60);

    const JsonRun wrong = probe("wrong", {"--frames", "1"});
    EXPECT_EQ(wrong.status, 67) << wrong.err;
    EXPECT_EQ(wrong.json["error"]["code"], 12015);
}

}  // namespace
