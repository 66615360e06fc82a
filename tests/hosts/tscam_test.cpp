// tscam against the camera filter's reader (through tsprobe) and raw HTTP: frames, credentials,
// faults, shutdown.
#include <gtest/gtest.h>

#include <thread>

#include "host_fixture.h"

using namespace tstest;

namespace {

std::string Probe(const std::vector<std::string>& args, int* status,
                  const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{BinPath("tsprobe")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    *status = RunProgram(argv, 45000, &out, env);
    return out;
}

// Carries no credentials, so a camera that has a password must refuse it.
const std::string kGet = "GET /MJPEG.CGI HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

}  // namespace

TEST(Tscam, ServesDecodableFramesToSeveralClients) {
    TestCamera camera({"--fps", "50", "--boundary", "edge-42"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    // Two readers at once; the second connects while the first streams.
    std::string second;
    int secondStatus = -1;
    std::thread other([&] {
        second = Probe({"--frames", "20", camera.StreamUrl()}, &secondStatus);
    });
    int status = -1;
    const std::string out = Probe({"--frames", "5", camera.StreamUrl()}, &status);
    other.join();
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\nconnected status=200 boundary=edge-42\nframe 1 bytes="),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("frame 5 bytes="), std::string::npos) << out;
    EXPECT_EQ(out.find("undecodable"), std::string::npos) << out;
    EXPECT_NE(out.find("size=320x240"), std::string::npos) << out;
    EXPECT_EQ(secondStatus, 0) << second;
    EXPECT_NE(second.find("frame 20 bytes="), std::string::npos) << second;

    // The part headers name the type and the length of each image.
    const std::string raw = Exchange(camera.Port(), kGet, 40000, 2000);
    EXPECT_EQ(raw.rfind("HTTP/1.1 200 OK\r\n", 0), 0u);
    EXPECT_NE(raw.find("Content-Type: multipart/x-mixed-replace; boundary=edge-42\r\n"),
              std::string::npos);
    EXPECT_NE(raw.find("\r\n\r\n--edge-42\r\nContent-Type: image/jpeg\r\nContent-Length: "),
              std::string::npos);
    EXPECT_EQ(camera.Interrupt(), 0);
}

TEST(Tscam, OtherSizeAndPath) {
    TestCamera camera({"--size", "160x120", "--path", "/video/live.cgi"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    EXPECT_NE(camera.Output().find("/video/live.cgi"), std::string::npos);
    int status = -1;
    // The stream path has no leading slash here because BaseUrl() already ends in one.
    const std::string out =
        Probe({"--frames", "2", "--stream-path", "video/live.cgi", camera.BaseUrl()}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("frame 2 bytes="), std::string::npos) << out;
    EXPECT_NE(out.find("size=160x120"), std::string::npos) << out;
    // --path replaces the default path instead of adding a second one, so the default is now
    // unknown.
    EXPECT_EQ(Exchange(camera.Port(), "GET /MJPEG.CGI HTTP/1.1\r\n\r\n", 4096, 2000)
                  .rfind("HTTP/1.1 404", 0),
              0u);
}

TEST(Tscam, BasicCredentials) {
    const std::vector<std::string> env{"CAM_SECRET=p4ss w0rd"};
    TestCamera camera({"--user", "admin", "--password-env", "CAM_SECRET"}, env);
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    int status = -1;
    // Without credentials, and with a wrong password: 401, which tsprobe reports as such.
    std::string out = Probe({"--frames", "1", camera.StreamUrl()}, &status);
    EXPECT_EQ(status, 67);
    EXPECT_NE(out.find("error code=12015 status=401 text=\"Authentication needed"),
              std::string::npos)
        << out;
    out = Probe({"--user", "admin", "--password-env", "PW", "--frames", "1", camera.StreamUrl()},
                &status, {"PW=wrong"});
    EXPECT_EQ(status, 67) << out;
    EXPECT_NE(out.find("error code=12015 status=401 text=\"Authentication failed"),
              std::string::npos)
        << out;
    const std::string raw = Exchange(camera.Port(), kGet, 4096, 2000);
    EXPECT_EQ(raw.rfind("HTTP/1.1 401 Unauthorized\r\n", 0), 0u) << raw;
    EXPECT_NE(raw.find("WWW-Authenticate: Basic"), std::string::npos) << raw;

    out = Probe({"--user", "admin", "--password-env", "PW", "--frames", "2", camera.StreamUrl()},
                &status, {"PW=p4ss w0rd"});
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(camera.Interrupt(), 0);
    EXPECT_EQ(camera.Output().find("p4ss"), std::string::npos);
}

// --auth digest and digest-sha256: curl's own Digest (the reference client) logs in and a wrong
// password does not, Basic is refused, and tsprobe logs in with the same answer as curl's.
TEST(Tscam, DigestLoginsAgreeWithCurl) {
    for (const char* auth : {"digest", "digest-sha256"}) {
        SCOPED_TRACE(auth);
        const std::vector<std::string> env{"CAM_SECRET=p4ss w0rd"};
        TestCamera camera({"--user", "admin", "--password-env", "CAM_SECRET", "--auth", auth}, env);
        ASSERT_TRUE(camera.Ready()) << camera.Output();
        const std::string url = camera.StreamUrl();
        auto curl = [&](const std::string& login) {
            std::string code;
            RunProgram({"curl", "-s", "--digest", "-u", login, "-o", "/dev/null", "-w",
                        "%{http_code}", "--max-time", "1", url},
                       5000, &code);
            return code;
        };
        EXPECT_EQ(curl("admin:p4ss w0rd"), "200") << "curl's Digest answer is accepted";
        EXPECT_EQ(curl("admin:wrong"), "401");
        const std::string basic =
            Exchange(camera.Port(),
                     "GET /MJPEG.CGI HTTP/1.1\r\nAuthorization: Basic YWRtaW46cDRzcyB3MHJk\r\n\r\n",
                     4096, 300);
        EXPECT_EQ(basic.rfind("HTTP/1.1 401", 0), 0u) << "a Digest camera refuses Basic";
        EXPECT_NE(basic.find("WWW-Authenticate: Digest realm="), std::string::npos) << basic;
        EXPECT_EQ(basic.find("WWW-Authenticate: Basic"), std::string::npos) << basic;

        int status = -1;
        std::string out =
            Probe({"--user", "admin", "--password-env", "PW", "--frames", "3", camera.StreamUrl()},
                  &status, {"PW=p4ss w0rd"});
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find(std::string("login scheme=digest algorithm=") +
                           (std::string(auth) == "digest" ? "MD5" : "SHA-256") + "\nconnected"),
                  std::string::npos)
            << out;
        EXPECT_NE(out.find("frame 3 bytes="), std::string::npos) << out;
        out =
            Probe({"--user", "admin", "--password-env", "PW", "--frames", "1", camera.StreamUrl()},
                  &status, {"PW=wrong"});
        EXPECT_EQ(status, 67) << out;
        EXPECT_NE(out.find("error code=12015 status=401 text=\"Authentication failed"),
                  std::string::npos)
            << out;
        EXPECT_EQ(camera.Interrupt(), 0);
    }
}

// --log-requests: a line per request with its connection, the scheme of its Authorization and
// the status, so a test can see the exchange a client had (here curl's Digest round on one
// connection, a Basic header refused, a wrong path); no credentials in the lines.
TEST(Tscam, LogRequestsNamesEachRequestsLogin) {
    const std::vector<std::string> env{"CAM_SECRET=p4ss w0rd"};
    TestCamera camera({"--user", "admin", "--password-env", "CAM_SECRET", "--auth", "digest",
                       "--log-requests", "--fps", "5"},
                      env);
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    std::string code;
    RunProgram({"curl", "-s", "--digest", "-u", "admin:p4ss w0rd", "-o", "/dev/null", "-w",
                "%{http_code}", "--max-time", "1", camera.StreamUrl()},
               5000, &code);
    EXPECT_EQ(code, "200");
    Exchange(camera.Port(),
             "GET /MJPEG.CGI HTTP/1.1\r\nAuthorization: Basic YWRtaW46cDRzcyB3MHJk\r\n\r\n", 4096,
             300);
    Exchange(camera.Port(), "GET /other HTTP/1.1\r\n\r\n", 4096, 300);
    EXPECT_EQ(camera.Interrupt(), 0);
    const std::string out = camera.Output();
    for (const char* line :
         {"request 1 \"GET /MJPEG.CGI HTTP/1.1\" authorization=none status=401\n"
          "request 1 \"GET /MJPEG.CGI HTTP/1.1\" authorization=digest status=200\n",
          "request 2 \"GET /MJPEG.CGI HTTP/1.1\" authorization=basic status=401\n",
          "request 3 \"GET /other HTTP/1.1\" authorization=none status=401\n"})
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
    EXPECT_EQ(out.find("YWRtaW46"), std::string::npos);
    EXPECT_EQ(out.find("response="), std::string::npos);
}

// Cameras slower than the reader's receive time-out: one picture every 8 s and every 30 s, read
// by tsprobe on its one connection (tsprobe never reconnects: a time-out would fail it).
class SlowTscam : public ::testing::TestWithParam<std::pair<const char*, int>> {};

TEST_P(SlowTscam, StaysOnOneConnection) {
    const auto [fps, frames] = GetParam();
    TestCamera camera({"--fps", fps});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    int status = -1;
    const std::string out =
        Probe({"--frames", std::to_string(frames), camera.StreamUrl()}, &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("frame " + std::to_string(frames) + " bytes="), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Tscam, SlowTscam,
                         ::testing::Values(std::pair{"0.125", 3}, std::pair{"0.0333", 2}),
                         [](const auto& info) {
                             return std::string(info.param.second == 3 ? "Every8s" : "Every30s");
                         });

TEST(Tscam, Faults) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> lines;  // expected in tsprobe's output
        std::string absent;              // not expected ("" for none)
    };
    const std::vector<Case> cases = {
        {{"--fault", "corrupt-every=2"},
         0,
         {"frame 1 bytes=", "frame 2 bytes=606 size=undecodable",
          "frame 4 bytes=606 size=undecodable"},
         "frame 3 bytes=606"},
        {{"--fault", "close-after=2"}, 56, {"frame 2 bytes=", "error code="}, "frame 3 bytes="},
        {{"--fault", "no-boundary"},
         8,
         {"error code=90012 text=\"Not a camera stream"},
         "frame 1 bytes="},
    };
    for (const Case& c : cases) {
        TestCamera camera(c.args);
        ASSERT_TRUE(camera.Ready()) << camera.Output();
        int status = -1;
        const std::string out = Probe({"--frames", "4", camera.StreamUrl()}, &status);
        EXPECT_EQ(status, c.status) << c.args[1] << "\n" << out;
        for (const std::string& line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << c.args[1] << ": " << line << "\n"
                                                         << out;
        EXPECT_EQ(out.find(c.absent), std::string::npos) << c.args[1] << "\n" << out;
    }

    // stall-after: one part, then silence on a socket that stays open.
    TestCamera camera({"--fps", "50", "--fault", "stall-after=1"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    bool closed = true;
    const std::string raw = Exchange(camera.Port(), kGet, 1 << 20, 800, &closed);
    EXPECT_FALSE(closed);
    size_t parts = 0;
    for (size_t at = raw.find("--tscamframe\r\n"); at != std::string::npos;
         at = raw.find("--tscamframe\r\n", at + 1))
        ++parts;
    EXPECT_EQ(parts, 1u);
    // The server still stops promptly with a stalled client connected.
    EXPECT_EQ(camera.Interrupt(), 0);
}

TEST(Tscam, RefusesBadArguments) {
    // Each pair is wrong in one way: a count that is no number, a size without a height, a space
    // in the boundary, a user without a password, an unset variable, a port above 65535, and a
    // rate of zero.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--fault", "stall-after=x"},
          {"--size", "320"},
          {"--boundary", "a b"},
          {"--user", "admin"},
          {"--password-env", "UNSET_VARIABLE_X"},
          {"--port", "70000"},
          {"--fps", "0"}}) {
        std::vector<std::string> argv{BinPath("tscam")};
        argv.insert(argv.end(), args.begin(), args.end());
        // A tscam that accepted the argument would go on serving instead of ending with 2, so the
        // run is limited to 5 s.
        EXPECT_EQ(RunProgram(argv, 5000), 2) << args[0] << " " << args[1];
    }
}
