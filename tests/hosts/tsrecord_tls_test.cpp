// tsrecord with an https camera: tscam behind a TLS front with a self-signed certificate, trusted
// by its pin (--pin, the config file's pin key) or by the CA that issued it (--cacert, cacert).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "test_certificates.h"
#include "tls_camera.h"

using namespace tstest;

namespace {

struct RecordRun {
    int status = -1;
    nlohmann::json summary;  // the --json object
    std::string err;
};

RecordRun Record(const std::vector<std::string>& args) {
    TempDir dir;
    const char* modules = std::getenv("TS_MODULE_DIR");
    std::vector<std::string> argv = {BinPath("tsrecord"), "--registry-free", "--modules",
                                     modules ? modules : "", "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, {}, dir.File("out"), dir.File("err"));
    RecordRun run;
    run.status = child.Wait(60000);
    run.err = ReadFile(dir.File("err"));
    run.summary = nlohmann::json::parse(ReadFile(dir.File("out")), nullptr, false);
    return run;
}

class TsrecordTls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(camera_.Ready()) << camera_.Output();
        ASSERT_TRUE(MakeCertificate(dir_, {.name = "ca", .ca = true}, &ca_));
        ASSERT_TRUE(MakeCertificate(dir_, {.name = "self"}, &self_));
        ASSERT_TRUE(MakeCertificate(dir_, {.name = "issued", .issuer = &ca_}, &issued_));
    }
    std::unique_ptr<TlsCamera> Front(const TestCertificate& cert) {
        auto front = std::make_unique<TlsCamera>(
            TlsCamera::Options{.cert = cert.cert, .key = cert.key, .backend = camera_.Port()});
        EXPECT_TRUE(front->Started());
        return front;
    }

    TestCamera camera_{{"--fps", "25"}};
    TempDir dir_;
    TestCertificate ca_, self_, issued_;
};

TEST_F(TsrecordTls, PinnedSelfSignedCameraIsRecorded) {
    auto front = Front(self_);
    const std::string url = front->Url("/MJPEG.CGI");
    const std::string pin = CertificateFingerprint(self_.cert);

    RecordRun refused =
        Record({"--url", url, "--seconds", "2", "--camera-timeout", "2", dir_.File("refused.mkv")});
    EXPECT_EQ(refused.status, 5) << refused.err;
    EXPECT_EQ(refused.summary["last_error"], 90020) << refused.err;
    EXPECT_NE(refused.err.find("Self-signed certificate not trusted"), std::string::npos)
        << refused.err;

    RecordRun pinned =
        Record({"--url", url, "--pin", pin, "--seconds", "2", dir_.File("pinned.mkv")});
    EXPECT_EQ(pinned.status, 0) << pinned.err;
    EXPECT_GT(pinned.summary["camera_frames"].get<long>(), 10) << pinned.err;
    EXPECT_EQ(pinned.summary["last_error"], 0);

    // The same from a config file's pin key; a malformed pin there is named before the start.
    const std::string config = dir_.File("cameras.toml");
    ASSERT_TRUE(WriteFile(config, "[[camera]]\nname = \"door\"\nurl = \"" + url + "\"\npin = \"" +
                                      pin + "\"\noutput = \"" + dir_.File("door.mkv") + "\"\n"));
    RecordRun fromFile = Record({"--config", config, "--seconds", "2"});
    EXPECT_EQ(fromFile.status, 0) << fromFile.err;
    ASSERT_TRUE(WriteFile(
        config, "[[camera]]\nurl = \"" + url + "\"\npin = \"sha256:00\"\noutput = \"x.mkv\"\n"));
    RecordRun bad = Record({"--config", config, "--seconds", "2"});
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_NE(bad.err.find("not a pin"), std::string::npos) << bad.err;
}

TEST_F(TsrecordTls, CameraOfAPrivateCaIsRecordedWithItsCaFile) {
    auto front = Front(issued_);
    const std::string url = front->Url("/MJPEG.CGI");
    RecordRun untrusted = Record(
        {"--url", url, "--seconds", "2", "--camera-timeout", "2", dir_.File("untrusted.mkv")});
    EXPECT_EQ(untrusted.status, 5) << untrusted.err;
    EXPECT_EQ(untrusted.summary["last_error"], 12045) << untrusted.err;

    RecordRun trusted =
        Record({"--url", url, "--cacert", ca_.cert, "--seconds", "2", dir_.File("trusted.mkv")});
    EXPECT_EQ(trusted.status, 0) << trusted.err;
    EXPECT_GT(trusted.summary["camera_frames"].get<long>(), 10) << trusted.err;

    // Both ways at once, or a CA file that is not there, are refused before the start.
    EXPECT_EQ(Record({"--url", url, "--cacert", ca_.cert, "--pin",
                      CertificateFingerprint(issued_.cert), dir_.File("both.mkv")})
                  .status,
              2);
    EXPECT_EQ(
        Record({"--url", url, "--cacert", dir_.File("none.pem"), dir_.File("none.mkv")}).status, 2);
}

// A pinned camera with a login: the first request goes without credentials (the certificate is
// judged as the connection comes up), the camera's Basic challenge is answered on it; another pin
// never gets the password.
TEST(TsrecordTlsLogin, PinnedCameraGetsItsLoginOnlyOnceAccepted) {
    const std::vector<std::string> env{"CAM_PW=s3cret!"};
    TestCamera camera({"--fps", "25", "--user", "admin", "--password-env", "CAM_PW"}, env);
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    TestCertificate self;
    ASSERT_TRUE(MakeCertificate(dir, {.name = "self"}, &self));
    TlsCamera front({.cert = self.cert, .key = self.key, .backend = camera.Port()});
    ASSERT_TRUE(front.Started());
    const char* modules = std::getenv("TS_MODULE_DIR");
    auto record = [&](const std::string& pin, const std::string& file) {
        std::string out;
        const int status = RunProgram(
            {BinPath("tsrecord"), "--registry-free", "--modules", modules ? modules : "", "--json",
             "--url", front.Url("/MJPEG.CGI"), "--user", "admin", "--password-env", "CAM_PW",
             "--pin", pin, "--seconds", "2", "--camera-timeout", "2", dir.File(file)},
            60000, &out, env);
        return std::make_pair(status, nlohmann::json::parse(out, nullptr, false));
    };
    const auto refused = record("sha256:" + std::string(64, '1'), "refused.mkv");
    EXPECT_EQ(refused.first, 5);
    EXPECT_EQ(refused.second["last_error"], 90021);
    for (const std::string& line : front.Requests())
        EXPECT_EQ(line.find("auth=yes"), std::string::npos) << line;

    const auto pinned = record(CertificateFingerprint(self.cert), "pinned.mkv");
    EXPECT_EQ(pinned.first, 0);
    EXPECT_GT(pinned.second["camera_frames"].get<long>(), 10);
    // The login tscam asks for was answered (camera pictures came); the connection's first
    // request, the one the front logs, went without it.
    const std::vector<std::string> requests = front.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(), "GET /MJPEG.CGI HTTP/1.1 auth=no");
}

}  // namespace
