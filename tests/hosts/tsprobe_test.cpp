// tsprobe against loopback cameras and ffmpeg's server: its lines, files, exit status by cause,
// URLs taken as pasted and the credentials that reach the camera.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "child_process.h"
#include "ffmpeg_camera.h"
#include "loopback_server.h"
#include "test_certificates.h"
#include "tls_camera.h"
#include "wait_until.h"

using namespace tstest;

namespace {

struct ProbeRun {
    int status;
    std::string out;
};

ProbeRun Probe(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    std::vector<std::string> argv{TSPROBE};
    argv.insert(argv.end(), args.begin(), args.end());
    ProbeRun run;
    run.status = RunProgram(argv, 60000, &run.out, env);
    return run;
}

std::unique_ptr<LoopbackServer> Serve(std::string response) {
    return std::make_unique<LoopbackServer>([response = std::move(response)](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        c.Send(response);
        c.Close();
    });
}

std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

// The value of the request's Authorization header, "" when it has none.
std::string Authorization(const std::string& request) {
    const std::string name = "\r\nAuthorization: ";
    const size_t at = request.find(name);
    if (at == std::string::npos) return "";
    const size_t start = at + name.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

const std::string kHead =
    ResponseHead("HTTP/1.1 200 OK", {"Content-Type: multipart/x-mixed-replace;boundary=frame"});
const std::string kOnePart = kHead + MultipartPart("frame", "abc", {"Content-Length: 3"});

TEST(Tsprobe, ReadsFramesAndSavesThem) {
    auto camera =
        Serve(kHead + MultipartPart("frame", "\xFF\xD8one\xFF\xD9", {"Content-Length: 7"}) +
              MultipartPart("frame", "\xFF\xD8two!\xFF\xD9", {"Content-Length: 8"}));
    TempDir dir;
    // The folder is made when it is missing.
    const ProbeRun run = Probe({"--frames", "2", "--save", dir.File("a/b"), camera->Url()});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "connecting url=" + camera->Url() +
                           "\nconnected status=200 boundary=frame\n"
                           "frame 1 bytes=7 size=undecodable\n"
                           "frame 2 bytes=8 size=undecodable\n");
    EXPECT_EQ(ReadFile(dir.File("a/b/frame_0001.jpg")), "\xFF\xD8one\xFF\xD9");
    EXPECT_EQ(ReadFile(dir.File("a/b/frame_0002.jpg")), "\xFF\xD8two!\xFF\xD9");
    // A file where the folder should be: a write failure before the camera is asked.
    ASSERT_TRUE(WriteFile(dir.File("file"), "x"));
    EXPECT_EQ(Probe({"--save", dir.File("file/sub"), camera->Url()}).status, 23);
}

// Each cause of failure has its own exit status and a line that says what happened; the camera
// is asked once, never again after a refused login.
TEST(Tsprobe, FailuresByCause) {
    auto unauthorized = Serve(ResponseHead("HTTP/1.1 401 Unauthorized", {"Content-Length: 0"}));
    auto forbidden = Serve(ResponseHead("HTTP/1.1 403 Forbidden", {"Content-Length: 0"}));
    auto missing = Serve(ResponseHead("HTTP/1.1 404 Not Found", {"Content-Length: 0"}));
    auto single = Serve(ResponseHead("HTTP/1.1 200 OK", {"Content-Type: image/jpeg"}) + "\xFF\xD8");
    auto notHttp = Serve("ICY 200 OK\r\nContent-Type: audio/mpeg\r\n\r\n");
    auto gzipped = Serve(ResponseHead(
        "HTTP/1.1 200 OK",
        {"Content-Type: multipart/x-mixed-replace;boundary=frame", "Content-Encoding: gzip"}));
    auto shortStream = Serve(kOnePart);
    LoopbackServer silent([](ServerConnection& c) {
        if (!c.ReadRequest().empty()) c.Stall();
    });
    const std::string refused = "http://127.0.0.1:" + std::to_string(UnusedPort()) + "/";
    struct Case {
        std::string url;
        int status;
        std::string line;  // the end of the output
    };
    const Case cases[] = {
        {refused, 7, "error code=12029 text=\"Connection failed\"\n"},
        {"http://admin:wrong@127.0.0.1:" + std::to_string(unauthorized->Port()) + "/", 67,
         "error code=12015 status=401 text=\"Authentication failed: the camera refused the user "
         "name or password (HTTP 401 Unauthorized)\"\n"},
        // Nothing was refused: the camera asks for what was not given.
        {unauthorized->Url(), 67,
         "error code=12015 status=401 text=\"Authentication needed: the camera asks for a user "
         "name and password (--user with --password-env, or user:password@ in the URL) (HTTP 401 "
         "Unauthorized)\"\n"},
        {forbidden->Url(), 67, "status=403 text=\"Authentication failed"},
        {missing->Url(), 22,
         "error code=90008 status=404 text=\"Stream path not found (HTTP 404 "
         "Not Found)\"\n"},
        {single->Url(), 8,
         "error code=90012 text=\"Not a camera stream: the Content-Type names no "
         "multipart boundary ('image/jpeg')\"\n"},
        {notHttp->Url(), 8, "error code=12152 text=\"Invalid HTTP resonpse\"\n"},
        {gzipped->Url(), 8, "error code=90013 text=\"Compressed stream not supported\"\n"},
        {shortStream->Url(), 56,
         "frame 1 bytes=3 size=undecodable\n"
         "error code=90014 text=\"Camera closed the stream\"\n"},
        {silent.Url(), 28, "error code=12002 text=\"HTTP connection timed out\"\n"},
    };
    for (const Case& c : cases) {
        const ProbeRun run = Probe({"--frames", "2", c.url});
        EXPECT_EQ(run.status, c.status) << c.url << "\n" << run.out;
        EXPECT_NE(run.out.find(c.line), std::string::npos) << c.url << "\n" << run.out;
        EXPECT_EQ(run.out.find("not found\""), std::string::npos) << run.out;
    }
    EXPECT_EQ(unauthorized->Requests().size(), 2u);  // once by each of its two cases

    // -q: the error line alone, and nothing at all when the frames were read.
    ProbeRun quiet = Probe({"-q", unauthorized->Url()});
    EXPECT_EQ(quiet.status, 67);
    EXPECT_EQ(quiet.out.rfind("error code=12015 status=401 ", 0), 0u) << quiet.out;
    EXPECT_EQ(quiet.out.find('\n'), quiet.out.size() - 1) << quiet.out;
    quiet = Probe({"-q", "--frames", "1", shortStream->Url()});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");

    // Not a URL at all, or one the camera filter cannot speak: named on stderr, status 3.
    // The last asks for more than the camera filter's 255 characters of path and query.
    for (const std::string& url : {std::string("not a url"), std::string("ftp://127.0.0.1:1/"),
                                   std::string("http://127.0.0.1:99999/"),
                                   "http://127.0.0.1:1/v?t=" + std::string(300, 'a')}) {
        TempDir dir;
        ChildProcess child({TSPROBE, url}, {}, dir.File("out"), dir.File("err"));
        EXPECT_EQ(child.Wait(20000), 3) << url;
        EXPECT_EQ(ReadFile(dir.File("out")), "") << url;
        EXPECT_EQ(ReadFile(dir.File("err")).rfind("tsprobe: " + url + ": ", 0), 0u)
            << ReadFile(dir.File("err"));
    }
}

// The URL as pasted: its path and query are the request target, "/" included; a --stream-path
// given goes after a folder URL only; and user:password@ (percent-decoded) becomes the Basic
// credentials, never printed. --user/--password-env win over it; without credentials the camera
// gets none of the camera module's built-in ones.
TEST(Tsprobe, UrlsAsPasted) {
    auto camera = Serve(kOnePart);
    const std::string port = std::to_string(camera->Port());
    const std::string host = "127.0.0.1:" + port;
    struct Case {
        std::vector<std::string> args;
        std::string requestLine;
        std::string authorization;
        std::string shown;
    };
    const Case cases[] = {
        {{"http://" + host + "/video.cgi?res=vga"},
         "GET /video.cgi?res=vga HTTP/1.1",
         "",
         "http://" + host + "/video.cgi?res=vga"},
        {{"http://" + host + "/"}, "GET / HTTP/1.1", "", "http://" + host + "/"},
        {{host}, "GET / HTTP/1.1", "", "http://" + host + "/"},
        {{"http://" + host + "/cam/"}, "GET /cam/ HTTP/1.1", "", "http://" + host + "/cam/"},
        {{"--stream-path", "live/s.cgi", host + "/"},
         "GET /live/s.cgi HTTP/1.1",
         "",
         "http://" + host + "/live/s.cgi"},
        {{"--stream-path", "live/s.cgi", "http://" + host + "/?action=stream"},
         "GET /?action=stream HTTP/1.1",
         "",
         "http://" + host + "/?action=stream"},
        {{"http://us%65r:p%40ss%3Aw@" + host + "/x.cgi"},
         "GET /x.cgi HTTP/1.1",
         "Basic dXNlcjpwQHNzOnc=",
         "http://" + host + "/x.cgi"},
        {{"--user", "admin", "--password-env", "PW", "http://a:b@" + host + "/x.cgi"},
         "GET /x.cgi HTTP/1.1",
         "Basic YWRtaW46eno=",
         "http://" + host + "/x.cgi"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        std::vector<std::string> args{"--frames", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        TempDir dir;
        std::vector<std::string> argv{TSPROBE};
        argv.insert(argv.end(), args.begin(), args.end());
        ChildProcess child(argv, {"PW=zz"}, dir.File("out"), dir.File("err"));
        EXPECT_EQ(child.Wait(20000), 0) << c.args.back();
        const std::vector<std::string> requests = camera->Requests();
        ASSERT_EQ(requests.size(), seen + 1) << c.args.back();
        const std::string request = requests[seen++];
        EXPECT_EQ(RequestLine(request), c.requestLine);
        const std::string auth = Authorization(request);
        if (c.authorization.empty())
            EXPECT_TRUE(auth.empty() || auth == "Basic Og==") << auth;
        else
            EXPECT_EQ(auth, c.authorization);
        EXPECT_EQ(auth.find("YWRtaW46cW9ydnU="), std::string::npos);  // admin:<built-in>
        const std::string printed = ReadFile(dir.File("out")) + ReadFile(dir.File("err"));
        EXPECT_EQ(printed.rfind("connecting url=" + c.shown + "\n", 0), 0u) << printed;
        for (const char* secret : {"p%40ss", "p@ss", "us%65r", "a:b@", "zz"})
            EXPECT_EQ(printed.find(secret), std::string::npos) << secret << "\n" << printed;
    }
}

TEST(Tsprobe, PasswordComesFromTheEnvironmentAndIsNeverPrinted) {
    auto camera = Serve(kOnePart);
    TempDir dir;
    std::vector<std::string> argv{TSPROBE,
                                  "--user",
                                  "admin",
                                  "--password-env",
                                  "CAM_PW",
                                  "--stream-path",
                                  "video/live.cgi",
                                  "--frames",
                                  "1",
                                  "-v",
                                  camera->Url()};
    ChildProcess child(argv, {"CAM_PW=Hidden-Pw-42"}, dir.File("out"), dir.File("err"));
    ASSERT_EQ(child.Wait(30000), 0);
    const std::string request = camera->Requests().at(0);
    EXPECT_EQ(RequestLine(request), "GET /video/live.cgi HTTP/1.1");
    EXPECT_EQ(Authorization(request), "Basic YWRtaW46SGlkZGVuLVB3LTQy");
    const std::string printed = ReadFile(dir.File("out")) + ReadFile(dir.File("err"));
    EXPECT_NE(ReadFile(dir.File("err")).find("Starting Connect..."), std::string::npos)
        << "-v shows the traces";
    EXPECT_EQ(printed.find("Hidden-Pw-42"), std::string::npos);
    EXPECT_EQ(printed.find("YWRtaW46SGlkZGVuLVB3LTQy"), std::string::npos);

    const ProbeRun missing =
        Probe({"--user", "admin", "--password-env", "TS_NO_SUCH_VARIABLE", camera->Url()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, "");
}

// A password given in the URL is used, and hidden from the process list (ps, /proc/PID/cmdline)
// for as long as the probe runs.
TEST(Tsprobe, UrlPasswordIsHiddenFromTheProcessList) {
    LoopbackServer camera([](ServerConnection& c) {
        if (!c.ReadRequest().empty()) c.Stall();
    });
    const std::string url =
        "http://admin:Pw-In-Url-7@127.0.0.1:" + std::to_string(camera.Port()) + "/video.cgi";
    ChildProcess child({TSPROBE, "-q", url});
    ASSERT_TRUE(WaitUntil([&] { return !camera.Requests().empty(); }, 10000));
    std::string cmdline = ReadFile("/proc/" + std::to_string(child.Pid()) + "/cmdline");
    for (char& c : cmdline)
        if (c == '\0') c = ' ';
    EXPECT_NE(cmdline.find("http://admin:***********@127.0.0.1:"), std::string::npos) << cmdline;
    EXPECT_EQ(cmdline.find("Pw-In-Url-7"), std::string::npos) << cmdline;
    // admin:Pw-In-Url-7
    EXPECT_EQ(Authorization(camera.Requests().at(0)), "Basic YWRtaW46UHctSW4tVXJsLTc=");
    child.Kill();
}

TEST(Tsprobe, BadArgumentsAreNamed) {
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    for (const Case& c :
         {Case{{}, "URL is required"}, Case{{"--frames", "0", "http://127.0.0.1:1/"}, "--frames"},
          // An unknown option is named even when the URL is missing too.
          Case{{"--no-such-option"}, "not expected: --no-such-option"},
          Case{{"--frames=x", "http://127.0.0.1:1/"}, "--frames"},
          Case{{"--password", "x", "http://127.0.0.1:1/"}, "--password"}, Case{{"a", "b"}, "b"}}) {
        TempDir dir;
        std::vector<std::string> argv{TSPROBE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildProcess child(argv, {}, dir.File("out"), dir.File("err"));
        EXPECT_EQ(child.Wait(20000), 2) << c.named;
        EXPECT_NE(ReadFile(dir.File("err")).find(c.named), std::string::npos)
            << ReadFile(dir.File("err"));
        EXPECT_EQ(ReadFile(dir.File("out")), "");
    }
}

TEST(Tsprobe, JsonSummary) {
    auto camera = Serve(kOnePart);
    auto unauthorized = Serve(ResponseHead("HTTP/1.1 401 Unauthorized", {"Content-Length: 0"}));
    ProbeRun run = Probe({"--json", "--frames", "1", camera->Url()});
    EXPECT_EQ(run.status, 0);
    nlohmann::json j = nlohmann::json::parse(run.out);  // the only output
    EXPECT_EQ(j["url"], camera->Url());
    EXPECT_EQ(j["http_status"], 200);
    EXPECT_EQ(j["boundary"], "frame");
    EXPECT_EQ(j["frames"], 1);
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["exit_status"], 0);

    run = Probe({"--json", unauthorized->Url()});
    EXPECT_EQ(run.status, 67);
    j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["http_status"], 401);
    EXPECT_EQ(j["frames"], 0);
    EXPECT_EQ(j["error"]["code"], 12015);
    EXPECT_EQ(j["exit_status"], 67);
}

TEST(Tsprobe, ReadsTheFfmpegServer) {
    tstest::FfmpegCamera camera;
    ASSERT_TRUE(camera.Listening()) << camera.Log();
    const ProbeRun run = Probe({"--frames", "5", camera.StreamUrl()});
    EXPECT_EQ(run.status, 0) << run.out << camera.Log();
    EXPECT_NE(run.out.find("\nconnected status=200 boundary=ffmpeg\n"), std::string::npos);
    for (int n = 1; n <= 5; ++n)
        EXPECT_NE(run.out.find("frame " + std::to_string(n) + " bytes="), std::string::npos);
}

// ---- https cameras: what tsprobe says of a certificate, and how to trust one ----

class TsprobeTls : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir;
        ASSERT_TRUE(MakeCertificate(*dir_, {.name = "ca", .ca = true}, &ca_));
        ASSERT_TRUE(MakeCertificate(*dir_, {.name = "self"}, &self_));
        ASSERT_TRUE(MakeCertificate(*dir_, {.name = "issued", .issuer = &ca_}, &issued_));
        ASSERT_TRUE(MakeCertificate(
            *dir_, {.name = "other", .san = "DNS:othercam.test", .issuer = &ca_}, &other_));
        ASSERT_TRUE(MakeCertificate(*dir_, {.name = "expired", .expired = true, .issuer = &ca_},
                                    &expired_));
        ASSERT_TRUE(WriteFile(dir_->File("stream"),
                              kHead + MultipartPart("frame", "one", {"Content-Length: 3"}) +
                                  MultipartPart("frame", "two", {"Content-Length: 3"})));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::unique_ptr<TlsCamera> Camera(const TestCertificate& cert) {
        auto camera = std::make_unique<TlsCamera>(
            TlsCamera::Options{.cert = cert.cert, .key = cert.key, .serve = dir_->File("stream")});
        EXPECT_TRUE(camera->Started());
        return camera;
    }

    static TempDir* dir_;
    static TestCertificate ca_, self_, issued_, other_, expired_;
};
TempDir* TsprobeTls::dir_ = nullptr;
TestCertificate TsprobeTls::ca_, TsprobeTls::self_, TsprobeTls::issued_, TsprobeTls::other_,
    TsprobeTls::expired_;

TEST_F(TsprobeTls, SelfSignedCameraIsPinnedWithTheOptionItPrints) {
    auto camera = Camera(self_);
    const std::string url = camera->Url("/video");
    const std::string fingerprint = CertificateFingerprint(self_.cert);

    // First contact: refused, with the certificate and the exact option that trusts it.
    ProbeRun first = Probe({"--frames", "2", url});
    EXPECT_EQ(first.status, 60) << first.out;
    EXPECT_NE(first.out.find("error code=90020 text=\"The camera's certificate is self-signed"),
              std::string::npos)
        << first.out;
    EXPECT_NE(first.out.find("\ncertificate " + fingerprint + "\n"), std::string::npos)
        << first.out;
    const std::string option = "--pin " + fingerprint;
    EXPECT_NE(
        first.out.find("to trust exactly this certificate: tsprobe " + option + " '" + url + "'\n"),
        std::string::npos)
        << first.out;
    EXPECT_TRUE(camera->Requests().empty()) << "nothing is sent to an untrusted camera";
    // With a login, the command keeps it (the password stays in its variable).
    ProbeRun login = Probe({"--user", "admin", "--password-env", "PW", url}, {"PW=secret"});
    EXPECT_EQ(login.status, 60) << login.out;
    EXPECT_NE(login.out.find("to trust exactly this certificate: tsprobe --user 'admin' "
                             "--password-env PW " +
                             option + " '" + url + "'\n"),
              std::string::npos)
        << login.out;
    EXPECT_EQ(login.out.find("secret"), std::string::npos) << login.out;

    ProbeRun json = Probe({"--json", url});
    EXPECT_EQ(json.status, 60);
    const auto j = nlohmann::json::parse(json.out);
    EXPECT_EQ(j["error"]["code"], 90020);
    EXPECT_EQ(j["certificate"]["sha256"], fingerprint);
    EXPECT_EQ(j["certificate"]["verification"], "refused");
    EXPECT_EQ(j["certificate"]["pin_option"], option);

    // As the line says; openssl's upper-case form with ':' is the same pin.
    ProbeRun pinned = Probe({"--frames", "2", "--pin", fingerprint, url});
    EXPECT_EQ(pinned.status, 0) << pinned.out;
    EXPECT_NE(pinned.out.find("certificate " + fingerprint + " pinned\nconnected status=200"),
              std::string::npos)
        << pinned.out;
    EXPECT_NE(pinned.out.find("frame 2 bytes=3"), std::string::npos) << pinned.out;
    std::string colons;
    for (size_t i = 7; i < fingerprint.size(); i += 2)
        colons += std::string(i > 7 ? ":" : "") + char(std::toupper(fingerprint[i])) +
                  char(std::toupper(fingerprint[i + 1]));
    EXPECT_EQ(Probe({"--frames", "1", "--pin", "sha256:" + colons, url}).status, 0);

    // Any other pin refuses the camera, and suggests no pin of its own.
    ProbeRun other = Probe({"--pin", "sha256:" + std::string(64, '0'), url});
    EXPECT_EQ(other.status, 60);
    EXPECT_NE(other.out.find("error code=90021 "), std::string::npos) << other.out;
    EXPECT_EQ(other.out.find("to trust"), std::string::npos) << other.out;
}

struct TlsProbeCase {
    const char* name;
    const char* certificate;  // "issued", "other", "expired"
    bool caFile;              // --cacert with the test's CA
    int status;
    const char* line;  // the start of the last line printed
};

class TsprobeTlsCase : public TsprobeTls, public ::testing::WithParamInterface<TlsProbeCase> {};

TEST_P(TsprobeTlsCase, CertificateFailureIsNamed) {
    const TlsProbeCase& c = GetParam();
    const std::string kind = c.certificate;
    auto camera = Camera(kind == "issued" ? issued_ : kind == "other" ? other_ : expired_);
    std::vector<std::string> args = {"-q", "--frames", "1"};
    if (c.caFile) args.insert(args.end(), {"--cacert", ca_.cert});
    args.push_back(camera->Url("/video"));
    ProbeRun run = Probe(args);
    EXPECT_EQ(run.status, c.status) << run.out;
    EXPECT_EQ(run.out.rfind(c.line, 0), 0u) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TsprobeTlsCase,
    ::testing::Values(
        TlsProbeCase{"IssuedByTheCaFile", "issued", true, 0, ""},
        TlsProbeCase{"UnknownIssuer", "issued", false, 60,
                     "error code=12045 text=\"The camera's certificate is issued by an authority "
                     "that is not trusted"},
        TlsProbeCase{"OtherHost", "other", true, 60,
                     "error code=12038 text=\"The camera's certificate is for another host name"},
        TlsProbeCase{"Expired", "expired", true, 60,
                     "error code=12037 text=\"The camera's certificate has expired"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TsprobeTls, HttpRedirectToHttpsFollowsWithTheSameTrust) {
    auto secure = Camera(issued_);
    TlsCamera plain({.redirect = "https://127.0.0.1:" + std::to_string(secure->Port())});
    ASSERT_TRUE(plain.Started());
    ProbeRun untrusted = Probe({"-q", plain.Url("/video")});
    EXPECT_EQ(untrusted.status, 60) << untrusted.out;
    EXPECT_EQ(untrusted.out.rfind("error code=12045 ", 0), 0u) << untrusted.out;
    ProbeRun trusted = Probe({"--frames", "2", "--cacert", ca_.cert, plain.Url("/video")});
    EXPECT_EQ(trusted.status, 0) << trusted.out;
    EXPECT_NE(trusted.out.find("certificate " + CertificateFingerprint(issued_.cert) + " verified"),
              std::string::npos)
        << trusted.out;
}

TEST_F(TsprobeTls, TrustOptionsAreCheckedBeforeAnyConnection) {
    const std::string url = "https://127.0.0.1:1/video";
    // Malformed pin, both options, a CA file that is not there, one that holds no certificate.
    EXPECT_EQ(Probe({"--pin", "sha256:abc", url}).status, 2);
    EXPECT_EQ(
        Probe({"--pin", CertificateFingerprint(self_.cert), "--cacert", ca_.cert, url}).status, 2);
    EXPECT_EQ(Probe({"--cacert", dir_->File("none.pem"), url}).status, 2);
    ASSERT_TRUE(WriteFile(dir_->File("empty.pem"), "no certificate here\n"));
    ProbeRun empty = Probe({"-q", "--cacert", dir_->File("empty.pem"), url});
    EXPECT_EQ(empty.status, 77) << empty.out;
    EXPECT_EQ(empty.out.rfind("error code=90022 ", 0), 0u) << empty.out;
}

}  // namespace
