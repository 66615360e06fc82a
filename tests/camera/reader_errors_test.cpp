// The reader against real faults: every error code a camera or the network can cause, TLS
// cameras, credentials and what the reader sends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "child_process.h"
#include "reader_fixture.h"
#include "tscom/kernel.h"

using namespace readertest;
using tstest::MultipartPart;

namespace {

const std::string kHead = Head("multipart/x-mixed-replace;boundary=myboundary");

TEST(ReaderErrors, RefusedPortIsConnectionFailed) {
    auto reader = ReaderFor("http://127.0.0.1:" + std::to_string(tstest::UnusedPort()) + "/");
    EXPECT_FALSE(reader->Connect());
    EXPECT_EQ(reader->GetErrorCode(), DWORD(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(reader->GetErrorCode())), "Connection failed");
}

TEST(ReaderErrors, StallPastReceiveTimeoutIsTimedOut) {
    // The reader's receive time-out is 5 s; the camera stops sending in the middle of a part.
    auto camera =
        Camera(kHead + "--myboundary\r\nContent-Length: 100\r\n\r\nabc", {}, After::kStall);
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader));
    EXPECT_FALSE(Next(*reader).ok);
    EXPECT_EQ(reader->GetErrorCode(), DWORD(ERROR_WINHTTP_TIMEOUT));
}

TEST(ReaderErrors, ConnectionResetWhileStreamingIsConnectionError) {
    auto camera = std::make_unique<tstest::LoopbackServer>([](tstest::ServerConnection& c) {
        c.ReadRequest();
        c.Send(tstest::ResponseHead("HTTP/1.1 200 OK",
                                    {"Content-Type: multipart/x-mixed-replace;boundary=myboundary",
                                     "Content-Length: 100000"}) +
               MultipartPart("myboundary", "AAAA", {"Content-Length: 4"}) + "--myboundary\r\n");
        c.Pause(100);
        c.Reset();
    });
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader));
    EXPECT_EQ(Next(*reader).bytes, "AAAA");
    EXPECT_FALSE(Next(*reader).ok);
    EXPECT_EQ(reader->GetErrorCode(), DWORD(ERROR_WINHTTP_CONNECTION_ERROR));
}

TEST(ReaderErrors, EndlessPartHeaderLineIsTooLong) {
    for (const std::string& body :
         {"--myboundary\r\nX-Long: " + std::string(9000, 'x'),  // a part header line
          "--myboundary" + std::string(9000, '-')}) {           // the delimiter line's rest
        auto camera = Camera(kHead + body, {}, After::kStall);
        auto reader = ReaderFor(camera->Url());
        ASSERT_TRUE(Open(*reader));
        EXPECT_FALSE(Next(*reader).ok);
        EXPECT_EQ(reader->GetErrorCode(), READER_ERR_PART_LINE_TOO_LONG);
    }
}

TEST(ReaderErrors, LineOf8KiBIsStillRead) {
    auto camera = Camera(
        kHead + MultipartPart("myboundary", "AAAA",
                              {"X-Long: " + std::string(8192 - 8, 'x'), "Content-Length: 4"}));
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader));
    EXPECT_EQ(Next(*reader).bytes, "AAAA");
}

TEST(ReaderErrors, BodyWithoutMarkerFailsAfter4MiB) {
    auto camera = Camera(kHead + std::string(4 * 1024 * 1024 + 4096, 'x'), {}, After::kStall);
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader));
    EXPECT_FALSE(Next(*reader).ok);
    EXPECT_EQ(reader->GetErrorCode(), READER_ERR_MARKER_NOT_FOUND);
}

TEST(ReaderErrors, MarkerAfterLongPreambleIsFound) {
    auto camera = Camera(kHead + std::string(3 * 1024 * 1024, 'x') +
                         MultipartPart("myboundary", "AAAA", {"Content-Length: 4"}));
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader));
    EXPECT_EQ(Next(*reader).bytes, "AAAA");
}

struct UrlCase {
    std::string url;
    DWORD error;
    const char* text;
};

TEST(ReaderErrors, BadBaseUrls) {
    for (const UrlCase& c :
         {UrlCase{"http://" + std::string(300, 'h') + ":80/", DWORD(ERROR_INSUFFICIENT_BUFFER),
                  "Insufficient Buffer"},
          UrlCase{"http://", DWORD(ERROR_WINHTTP_INVALID_URL), "Invalid URL"},
          UrlCase{"ftp://127.0.0.1/", DWORD(ERROR_WINHTTP_UNRECOGNIZED_SCHEME), "Unknown Error"}}) {
        auto reader = ReaderFor(c.url);
        EXPECT_FALSE(reader->Connect()) << c.url;
        EXPECT_EQ(reader->GetErrorCode(), c.error) << c.url;
        EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(reader->GetErrorCode())), c.text);
    }
}

// ---- what the reader sends ----

std::mutex gTraceMutex;
std::string gTrace;

void CaptureTrace(const char* text, void*) {
    std::lock_guard<std::mutex> lock(gTraceMutex);
    gTrace += text;
}

TEST(ReaderRequest, TargetCredentialsAndTracesWithoutPassword) {
    auto camera = Camera(kHead + MultipartPart("myboundary", "AAAA", {"Content-Length: 4"}));
    // The base URL's own path is ignored: only host and port are taken from it.
    auto reader =
        ReaderFor(camera->Url("some/other/path.html"), u"MJPEG.CGI", u"admin", u"S3cret-Pw");
    TsSetDebugOutputHook(&CaptureTrace, nullptr);
    ASSERT_TRUE(Open(*reader));
    EXPECT_EQ(Next(*reader).bytes, "AAAA");
    TsSetDebugOutputHook(nullptr, nullptr);
    const std::string request = camera->Requests().at(0);
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /MJPEG.CGI HTTP/1.1");
    EXPECT_NE(request.find("User-Agent: Tessaro Video Client/1.0;Mozilla\r\n"), std::string::npos);
    EXPECT_NE(request.find("Authorization: Basic YWRtaW46UzNjcmV0LVB3\r\n"), std::string::npos);
    std::lock_guard<std::mutex> lock(gTraceMutex);
    EXPECT_NE(gTrace.find("Starting Connect..."), std::string::npos);
    EXPECT_NE(gTrace.find("..connected\n"), std::string::npos);
    EXPECT_EQ(gTrace.find("S3cret-Pw"), std::string::npos);
    EXPECT_EQ(gTrace.find("YWRtaW46UzNjcmV0LVB3"), std::string::npos);
}

TEST(ReaderRequest, ReconnectStartsAFreshBody) {
    // Each connection gets the same stream; an image without length leaves the after-marker flag
    // set, and the worker's clearing after FindBoundary makes the new body scan for the marker.
    auto camera = Camera(kHead + "preamble\r\n--myboundary\r\n\r\nONE\r\n--myboundary\r\n");
    auto reader = ReaderFor(camera->Url());
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(Open(*reader)) << round;
        EXPECT_EQ(Next(*reader).bytes, "ONE\r\n--") << round;
    }
    EXPECT_EQ(camera->Connections(), 2);
}

TEST(ReaderRequest, ReconnectDropsTheOldConnectionsUnreadBytes) {
    // The first connection's two parts arrive in one chunk; after the first image the reader
    // reconnects (as the worker does after an undecodable image). The old chunk's second part
    // must not be taken for the new body's first image.
    std::atomic<int> connection{0};
    auto camera = std::make_unique<tstest::LoopbackServer>([&](tstest::ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (++connection == 1)
            c.Send(kHead + MultipartPart("myboundary", "AAAA", {"Content-Length: 4"}) +
                   MultipartPart("myboundary", "BBBB", {"Content-Length: 4"}));
        else
            c.Send(kHead + MultipartPart("myboundary", "CCCC", {"Content-Length: 4"}));
        c.Stall();
    });
    auto reader = ReaderFor(camera->Url());
    ASSERT_TRUE(Open(*reader));
    EXPECT_EQ(Next(*reader).bytes, "AAAA");
    ASSERT_TRUE(Open(*reader));
    EXPECT_EQ(Next(*reader).bytes, "CCCC");
}

// ---- https cameras: TLS with certificate verification ----

class ReaderTls : public ::testing::Test {
  protected:
    void SetUp() override {
        cert_ = dir_.File("cert.pem");
        const std::string key = dir_.File("key.pem");
        ASSERT_EQ(tstest::RunProgram({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                      "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", key,
                                      "-out", cert_, "-days", "1", "-subj", "/CN=127.0.0.1",
                                      "-addext", "subjectAltName=IP:127.0.0.1"},
                                     30000),
                  0);
        ASSERT_TRUE(
            tstest::WriteFile(dir_.File("MJPEG.CGI"),
                              kHead + MultipartPart("myboundary", "AAAA", {"Content-Length: 4"}) +
                                  MultipartPart("myboundary", "BBBB", {"Content-Length: 4"})));
        port_ = tstest::UnusedPort();
        server_ = std::make_unique<tstest::ChildProcess>(
            std::vector<std::string>{"openssl", "s_server", "-accept",
                                     "127.0.0.1:" + std::to_string(port_), "-cert", cert_, "-key",
                                     key, "-HTTP", "-quiet"},
            std::vector<std::string>{}, "", "", dir_.Path());
        ASSERT_TRUE(tstest::WaitForListener(port_, 10000));
    }
    void TearDown() override { unsetenv("TS_CA_FILE"); }
    std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/cam/"; }

    tstest::TempDir dir_;
    std::string cert_;
    uint16_t port_ = 0;
    std::unique_ptr<tstest::ChildProcess> server_;
};

TEST_F(ReaderTls, HttpsCameraWithUntrustedCertificateIsSecureFailure) {
    unsetenv("TS_CA_FILE");
    auto reader = ReaderFor(Url());
    EXPECT_FALSE(reader->Connect());
    EXPECT_EQ(reader->GetErrorCode(), DWORD(ERROR_WINHTTP_SECURE_FAILURE));
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(reader->GetErrorCode())),
              "Secure connection failed");
}

TEST_F(ReaderTls, HttpsCameraIsReadOverTls) {
    setenv("TS_CA_FILE", cert_.c_str(), 1);
    auto reader = ReaderFor(Url());
    ASSERT_TRUE(Open(*reader)) << reader->GetErrorCode();
    EXPECT_EQ(Next(*reader).bytes, "AAAA");
    EXPECT_EQ(Next(*reader).bytes, "BBBB");
}

}  // namespace
