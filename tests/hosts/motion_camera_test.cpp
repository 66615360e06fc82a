// tsprobe and tsrecord against Debian's motion, a camera server people run at home: its stream
// behind motion's own Digest (MD5, qop=auth) or Basic login, its source tscam on loopback. A
// right password streams tscam's picture on the first connection; a wrong one is a refused
// login, never a missing stream.
#include "motion_camera.h"

#include <gtest/gtest.h>

#include "host_fixture.h"

using namespace tstest;

namespace {

constexpr char kUser[] = "viewer";
constexpr char kPassword[] = "m0tion!pw";

struct LoginCase {
    const char* name;
    MotionCamera::Login login;
    const char* scheme;       // tsprobe's login scheme
    const char* algorithm;    // tsprobe's login algorithm
    const char* recordLogin;  // tsrecord's login field
};

class MotionLogin : public ::testing::TestWithParam<LoginCase> {
  protected:
    void SetUp() override {
        if (MotionCamera::Program().empty()) GTEST_SKIP() << "motion is not installed";
        ASSERT_TRUE(source_.Ready()) << source_.Output();
        motion_ = std::make_unique<MotionCamera>(
            MotionCamera::Options{.source = source_.BaseUrl() + "MJPEG.CGI",
                                  .login = GetParam().login,
                                  .user = kUser,
                                  .password = kPassword});
        ASSERT_TRUE(motion_->Started()) << motion_->Log();
    }
    // The tool with the viewer's name and the password from the environment.
    JsonRun Run(const std::string& tool, std::vector<std::string> args,
                const std::string& password) {
        args.insert(args.end(), {"--user", kUser, "--password-env", "MOTION_PW"});
        return RunJsonTool(tool, args, {"MOTION_PW=" + password});
    }

    TestCamera source_{{"--fps", "10"}};
    std::unique_ptr<MotionCamera> motion_;
};

TEST_P(MotionLogin, RightPasswordStreamsTheSourceOnOneConnection) {
    const LoginCase& c = GetParam();
    const JsonRun probe = Run("tsprobe", {"--frames", "5", motion_->Url()}, kPassword);
    EXPECT_EQ(probe.status, 0) << probe.err << motion_->Log();
    EXPECT_EQ(probe.json["frames"], 5);
    EXPECT_EQ(probe.json["http_status"], 200);
    EXPECT_EQ(probe.json["login"]["scheme"], c.scheme);
    EXPECT_EQ(probe.json["login"]["algorithm"], c.algorithm);

    TempDir dir;
    const std::string file = dir.File("motion.mkv");
    const JsonRun record =
        Run("tsrecord",
            RegistryFree({"--url", motion_->Url(), "--label", "", "--wait-camera", "--seconds", "2",
                          "--camera-timeout", "20", file}),
            kPassword);
    EXPECT_EQ(record.status, 0) << record.err << motion_->Log();
    EXPECT_EQ(record.json["login"], c.recordLogin);
    EXPECT_EQ(record.json["reconnections"], 0);
    EXPECT_EQ(record.json["last_error"], 0);
    EXPECT_EQ(record.json["camera_size"], "320x240");
    const std::string summary = VideoSummary(file);
    EXPECT_EQ(summary.rfind("h264 320 240 ", 0), 0u) << summary;
    EXPECT_GT(SummaryFrames(summary), 5) << summary;
    // tscam's picture as motion passes it on, not a status picture and not motion's own grey
    // "no camera" picture.
    EXPECT_TRUE(IsTestPattern(FirstFrame(file)));
    // motion saw no refused login from the right password (the Basic header that goes with the
    // first request to a Digest camera is answered by its challenge, not counted).
    EXPECT_EQ(motion_->Log().find("Failed authentication"), std::string::npos) << motion_->Log();
}

TEST_P(MotionLogin, WrongPasswordIsALoginFailure) {
    const LoginCase& c = GetParam();
    const JsonRun probe = Run("tsprobe", {"--frames", "1", motion_->Url()}, "not-the-password");
    EXPECT_EQ(probe.status, 67) << probe.err;
    EXPECT_EQ(probe.json["http_status"], 401);
    EXPECT_EQ(probe.json["login"]["scheme"], c.scheme);
    EXPECT_EQ(probe.json["error"]["code"], 12015);
    const std::string text = probe.json["error"]["text"].get<std::string>();
    EXPECT_NE(text.find("Authentication failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("not found"), std::string::npos) << text;

    TempDir dir;
    const JsonRun record = Run("tsrecord",
                               RegistryFree({"--url", motion_->Url(), "--seconds", "3",
                                             "--camera-timeout", "3", dir.File("refused.mkv")}),
                               "not-the-password");
    EXPECT_EQ(record.status, 5) << record.err;
    EXPECT_EQ(record.json["last_error"], 12015);
    EXPECT_EQ(record.json["http_status"], 401);
    EXPECT_NE(record.err.find("refused the login"), std::string::npos) << record.err;
}

INSTANTIATE_TEST_SUITE_P(Motion, MotionLogin,
                         ::testing::Values(LoginCase{"Digest", MotionCamera::Login::kDigest,
                                                     "digest", "MD5", "digest MD5"},
                                           LoginCase{"Basic", MotionCamera::Login::kBasic, "basic",
                                                     "", "basic"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
