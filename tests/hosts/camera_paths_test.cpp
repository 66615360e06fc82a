// Where a camera streams, through the real tools: a camera on "/" pasted as it stands into
// tsprobe and tsrecord, and tsprobe --find looking for the stream of a camera whose path is not
// known.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "host_fixture.h"
#include "login_camera.h"
#include "loopback_server.h"
#include "test_certificates.h"
#include "tls_camera.h"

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

// The request targets tsprobe --find tries after the pasted URL, in its order.
const std::vector<std::string> kCommonPaths = {
    "/MJPEG.CGI",
    "/video.cgi",
    "/mjpg/video.mjpg",
    "/axis-cgi/mjpg/video.cgi",
    "/?action=stream",
    "/stream",
    "/video",
    "/videostream.cgi",
    "/cgi-bin/mjpg/video.cgi",
    "/video.mjpg",
    "/mjpeg",
    "/stream.mjpg",
    "/video/mjpg.cgi",
    "/mjpeg.cgi",
    "/nphMotionJpeg?Resolution=640x480&Quality=Standard",
    "/cgi-bin/faststream.jpg?stream=full",
};

std::string RequestTarget(const std::string& request) {
    const size_t start = request.find(' ') + 1;
    return request.substr(start, request.find(' ', start) - start);
}

// The "try N" lines of tsprobe --find's output.
size_t TryLines(const std::string& out) {
    size_t n = 0;
    for (size_t at = out.find("try "); at != std::string::npos; at = out.find("\ntry ", at + 1))
        ++n;
    return n;
}

const std::string kJpeg = std::string("\xFF\xD8", 2) + std::string(500, 'j') + "\xFF\xD9";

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

// tscam on a path of the list is found at its place in it, after the pasted URL and the paths
// before it; the lines name every try, the URL found and the commands that use it, -q prints the
// URL alone and --json the same facts.
TEST(CameraPaths, FindLooksForTheStreamAtTheCommonPaths) {
    TestCamera camera({"--path", "/mjpg/video.mjpg", "--size", "160x120"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    const std::string url = camera.BaseUrl() + "mjpg/video.mjpg";
    ToolRun run = Tool("tsprobe", {"--find", camera.BaseUrl()});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(TryLines(run.out), 4u) << run.out;
    EXPECT_NE(run.out.find("try 1 url=" + camera.BaseUrl() + " text=\"Stream path not found"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("try 2 url=" + camera.BaseUrl() + "MJPEG.CGI text="), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("try 4 url=" + url +
                           " stream boundary=tscamframe size=160x120\n"
                           "found url=" +
                           url +
                           "\n"
                           "to probe it: tsprobe '" +
                           url +
                           "'\n"
                           "to record it: tsrecord --url '" +
                           url + "' OUTPUT.mp4\n"),
              std::string::npos)
        << run.out;

    run = Tool("tsprobe", {"--find", "-q", camera.BaseUrl()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, url + "\n");

    // The URL the search found is what tsprobe itself then streams from.
    run = Tool("tsprobe", {"--frames", "2", url});
    EXPECT_EQ(run.status, 0) << run.out;

    run = Tool("tsprobe", {"--find", "--json", camera.BaseUrl() + "nothing/here.cgi"});
    EXPECT_EQ(run.status, 0);
    const nlohmann::json j = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << run.out;
    EXPECT_EQ(j["url"], url);
    EXPECT_EQ(j["exit_status"], 0);
    EXPECT_EQ(j["boundary"], "tscamframe");
    EXPECT_EQ(j["error"], nullptr);
    ASSERT_EQ(j["tries"].size(), 4u);  // the pasted path first, then the list's
    EXPECT_EQ(j["tries"][0]["url"], camera.BaseUrl() + "nothing/here.cgi");
    EXPECT_EQ(j["tries"][0]["http_status"], 404);
    EXPECT_EQ(j["tries"][3]["error"], nullptr);
    EXPECT_EQ(j["commands"]["tsrecord"], "tsrecord --url '" + url + "' OUTPUT.mp4");

    // A camera on "/" is found with the first try, the URL as pasted.
    TestCamera root({"--path", "/"});
    ASSERT_TRUE(root.Ready()) << root.Output();
    run = Tool("tsprobe", {"--find", root.BaseUrl()});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(TryLines(run.out), 1u) << run.out;
    EXPECT_NE(run.out.find("found url=" + root.BaseUrl() + "\n"), std::string::npos) << run.out;
}

// A web server that answers 200 text/html to everything (and one that sends a multipart answer
// whose parts are no pictures) is no camera: every path is asked once, and no more, and the
// search ends with "not a camera stream".
TEST(CameraPaths, FindAsksEachPathOnceAndNamesAServerWithoutAStream) {
    struct Case {
        const char* name;
        std::string answer;
        std::string text;  // of every try
    } cases[] = {
        {"web page",
         ResponseHead("HTTP/1.1 200 OK", {"Content-Type: text/html", "Content-Length: 13"}) +
             "<html></html>",
         "Not a camera stream: the Content-Type names no multipart boundary ('text/html')"},
        {"multipart text",
         MultipartStreamHead("b") + MultipartPart("b", "not a picture", {"Content-Length: 13"}) +
             MultipartPart("b", "nor this", {"Content-Length: 8"}),
         "Not a camera stream: its first part is not a JPEG picture"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer web([&c](ServerConnection& conn) {
            if (conn.ReadRequest().empty()) return;
            conn.Send(c.answer);
            conn.Close();
        });
        const ToolRun run = Tool("tsprobe", {"--find", web.Url("index.html")});
        EXPECT_EQ(run.status, 8) << run.out;
        EXPECT_NE(run.out.find("text=\"" + c.text + "\""), std::string::npos) << run.out;
        EXPECT_NE(run.out.find("error code=0 text=\"No camera stream found (17 of 17 paths tried)"),
                  std::string::npos)
            << run.out;
        std::vector<std::string> expected{"/index.html"};
        expected.insert(expected.end(), kCommonPaths.begin(), kCommonPaths.end());
        std::vector<std::string> asked;
        for (const std::string& request : web.Requests()) asked.push_back(RequestTarget(request));
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(web.Connections(), 17);
    }
    // A pasted URL that is one of the list's is asked for once.
    LoopbackServer web([](ServerConnection& conn) {
        if (conn.ReadRequest().empty()) return;
        conn.Send(ResponseHead("HTTP/1.1 404 Not Found", {"Content-Length: 0"}));
        conn.Close();
    });
    const ToolRun run = Tool("tsprobe", {"--find", web.Url("video.cgi")});
    EXPECT_EQ(run.status, 8) << run.out;
    EXPECT_NE(run.out.find("(16 of 16 paths tried)"), std::string::npos) << run.out;
    ASSERT_EQ(web.Requests().size(), 16u);
    EXPECT_EQ(RequestTarget(web.Requests()[0]), "/video.cgi");
    EXPECT_EQ(RequestTarget(web.Requests()[1]), "/MJPEG.CGI");
    EXPECT_EQ(RequestTarget(web.Requests()[2]), "/mjpg/video.mjpg");
}

// A camera behind a login: without credentials the search stops at the first 401 with the
// login message (one request); with them it goes on, answering each Digest challenge, and Basic
// goes with the very first request only (no Basic again to a camera that asked for Digest); a
// refused password stops it at once, so a camera that locks accounts is not asked again.
TEST(CameraPaths, FindStopsAtALoginUnlessCredentialsWereGiven) {
    LoginOptions login;
    login.user = "admin";
    login.password = "p4ss";
    login.basic = false;
    login.digest = {"MD5"};
    LoginCamera camera(login, kJpeg, 40, "/cgi-bin/mjpg/video.cgi");
    const std::string base = camera.Url();

    ToolRun run = Tool("tsprobe", {"--find", base});
    EXPECT_EQ(run.status, 67) << run.out;
    EXPECT_NE(run.out.find("error code=12015 status=401 text=\"Authentication needed"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(camera.Requests().size(), 1u);

    run = Tool("tsprobe", {"--find", "--user", "admin", "--password-env", "PW", base}, {"PW=p4ss"});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(TryLines(run.out), 10u) << run.out;
    EXPECT_NE(run.out.find("login scheme=digest algorithm=MD5\nfound url=" + base +
                           "cgi-bin/mjpg/video.cgi\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("to record it: tsrecord --url '" + base +
                           "cgi-bin/mjpg/video.cgi' --user 'admin' --password-env PW OUTPUT.mp4"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(camera.BasicRequests(), 1) << "Basic went with the first request only";
    EXPECT_EQ(run.out.find("p4ss"), std::string::npos);

    const size_t before = camera.Requests().size();
    run =
        Tool("tsprobe", {"--find", "--user", "admin", "--password-env", "PW", base}, {"PW=wrong"});
    EXPECT_EQ(run.status, 67) << run.out;
    EXPECT_NE(run.out.find("text=\"Authentication failed"), std::string::npos) << run.out;
    EXPECT_EQ(TryLines(run.out), 1u) << run.out;
    EXPECT_LE(camera.Requests().size() - before, 2u) << "one try: Basic, then the Digest answer";
}

// The https trust rules hold for every try: a self-signed camera is refused at the first try
// (nothing more is asked) with the pin that trusts it, and found with that pin.
TEST(CameraPaths, FindKeepsTheTrustRules) {
    TestCamera camera({"--path", "/video"});
    ASSERT_TRUE(camera.Ready()) << camera.Output();
    TempDir dir;
    TestCertificate self;
    ASSERT_TRUE(MakeCertificate(dir, {.name = "self"}, &self));
    TlsCamera front({.cert = self.cert, .key = self.key, .backend = camera.Port()});
    ASSERT_TRUE(front.Started());
    const std::string pin = CertificateFingerprint(self.cert);

    ToolRun run = Tool("tsprobe", {"--find", front.Url()});
    EXPECT_EQ(run.status, 60) << run.out;
    EXPECT_NE(run.out.find("to trust exactly this certificate: tsprobe --find --pin " + pin + " '" +
                           front.Url() + "'"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(front.Requests().empty());

    run = Tool("tsprobe", {"--find", "--pin", pin, front.Url()});
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_NE(run.out.find("certificate " + pin + " pinned\nfound url=" + front.Url("/video")),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("to probe it: tsprobe --pin " + pin + " '" + front.Url("/video") + "'"),
              std::string::npos)
        << run.out;
}

// A server that takes the connection and never answers: each try ends at its limit, the search
// at its own (--find-timeout), with "timed out".
TEST(CameraPaths, FindEndsWithinItsTimeLimit) {
    LoopbackServer silent([](ServerConnection& c) {
        if (!c.ReadRequest().empty()) c.Stall();
    });
    const auto start = std::chrono::steady_clock::now();
    const ToolRun run = Tool("tsprobe", {"--find", "--find-timeout", "4", silent.Url()});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 28) << run.out;
    EXPECT_NE(run.out.find("try 1 url=" + silent.Url() + " text=\"No camera stream within 3 s\""),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("text=\"No camera stream found within the time limit (4 s, 2 of 17 "
                           "paths tried)\""),
              std::string::npos)
        << run.out;
    EXPECT_EQ(silent.Connections(), 2);
    EXPECT_LT(seconds, 10) << "the search outlived its limit";
}
