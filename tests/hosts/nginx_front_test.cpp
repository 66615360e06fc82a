// tsprobe and tsrecord through Debian's nginx as the https front of a camera, the way cameras are
// put on a network: a self-signed certificate made at run time, refused until pinned by the
// fingerprint tsprobe prints; a refused probe sends no request; a Basic login passes the proxy.
#include "nginx_front.h"

#include <gtest/gtest.h>

#include "host_fixture.h"
#include "test_certificates.h"

using namespace tstest;

namespace {

class NginxFrontTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (NginxFront::Program().empty()) GTEST_SKIP() << "nginx is not installed";
        ASSERT_TRUE(MakeCertificate(dir_, {.name = "front"}, &cert_));
    }
    std::unique_ptr<NginxFront> Front(const TestCamera& camera) {
        auto front = std::make_unique<NginxFront>(
            NginxFront::Options{.cert = cert_.cert, .key = cert_.key, .backend = camera.Port()});
        EXPECT_TRUE(front->Started()) << front->ErrorLog();
        return front;
    }

    TempDir dir_;
    TestCertificate cert_;
};

TEST_F(NginxFrontTest, SelfSignedFrontIsRefusedUntilPinnedWithThePrintedOption) {
    TestCamera camera({"--fps", "25"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    auto front = Front(camera);
    const std::string url = front->Url("/MJPEG.CGI");

    std::string out;
    EXPECT_EQ(RunProgram({BinPath("tsprobe"), "--frames", "2", url}, 30000, &out), 60) << out;
    const std::string fingerprint = CertificateFingerprint(cert_.cert);
    ASSERT_FALSE(fingerprint.empty());
    const std::string option = "--pin " + fingerprint;
    EXPECT_NE(out.find("certificate " + fingerprint), std::string::npos) << out;
    EXPECT_NE(out.find("tsprobe " + option + " '" + url + "'"), std::string::npos) << out;
    // The handshake ended the refused probe: nginx answered no request.
    EXPECT_TRUE(front->AccessLog().empty()) << front->AccessLog().front();

    const JsonRun pinned = RunJsonTool("tsprobe", {"--pin", fingerprint, "--frames", "3", url});
    EXPECT_EQ(pinned.status, 0) << pinned.err << front->ErrorLog();
    EXPECT_EQ(pinned.json["frames"], 3);
    EXPECT_EQ(pinned.json["certificate"]["sha256"], fingerprint);
    EXPECT_EQ(pinned.json["certificate"]["verification"], "pinned");
    ASSERT_EQ(front->AccessLog().size(), 1u);
    EXPECT_NE(front->AccessLog()[0].find("\"GET /MJPEG.CGI HTTP/1.1\" 200"), std::string::npos)
        << front->AccessLog()[0];

    const std::string file = dir_.File("front.mkv");
    const JsonRun record =
        RunJsonTool("tsrecord", RegistryFree({"--url", url, "--pin", fingerprint, "--label", "",
                                              "--wait-camera", "--seconds", "2", file}));
    EXPECT_EQ(record.status, 0) << record.err;
    EXPECT_EQ(record.json["reconnections"], 0);
    const std::string summary = VideoSummary(file);
    EXPECT_EQ(summary.rfind("h264 320 240 ", 0), 0u) << summary;
    EXPECT_TRUE(IsTestPattern(FirstFrame(file)));
}

// A camera behind a Basic login, pinned: its challenge comes back through the proxy and is
// answered; a wrong password is a refused login.
TEST_F(NginxFrontTest, BasicLoginPassesTheFront) {
    const std::vector<std::string> env{"CAM_PW=s3cret!"};
    TestCamera camera({"--fps", "25", "--user", "admin", "--password-env", "CAM_PW"}, env);
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    auto front = Front(camera);
    const std::string fingerprint = CertificateFingerprint(cert_.cert);
    auto record = [&](const std::string& password, const std::string& file) {
        return RunJsonTool(
            "tsrecord",
            RegistryFree({"--url", front->Url("/MJPEG.CGI"), "--pin", fingerprint, "--user",
                          "admin", "--password-env", "CAM_PW", "--label", "", "--wait-camera",
                          "--seconds", "2", "--camera-timeout", "5", dir_.File(file)}),
            {"CAM_PW=" + password});
    };
    const JsonRun right = record("s3cret!", "right.mkv");
    EXPECT_EQ(right.status, 0) << right.err;
    EXPECT_EQ(right.json["login"], "basic");
    EXPECT_TRUE(IsTestPattern(FirstFrame(dir_.File("right.mkv"))));

    const JsonRun wrong = record("wrong", "wrong.mkv");
    EXPECT_EQ(wrong.status, 5) << wrong.err;
    EXPECT_EQ(wrong.json["last_error"], 12015);
    EXPECT_EQ(wrong.json["http_status"], 401);
}

}  // namespace
