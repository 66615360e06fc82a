// The reader against real faults: every error code a camera or the network can cause, TLS
// cameras, credentials and what the reader sends.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "child_process.h"
#include "reader_fixture.h"
#include "tessaro/mjpg_filter.h"
#include "test_certificates.h"
#include "tls_camera.h"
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

// ---- https cameras: TLS with certificate verification, pins and CA files ----

struct TlsCase {
    const char* name;
    const char* certificate;  // "self", "issued", "expired-issued", "expired-self", "other-host"
    const char* trust;        // "", "pin", "wrong-pin", "ca", "missing-ca"
    DWORD error;              // 0: the stream is read
    LONG verification;        // TS_CAMERA_TLS_*
};

class ReaderTls : public ::testing::TestWithParam<TlsCase> {};

TEST_P(ReaderTls, CertificateIsTrustedOnlyAsTold) {
    const TlsCase& c = GetParam();
    tstest::TempDir dir;
    tstest::TestCertificate ca, camera;
    ASSERT_TRUE(tstest::MakeCertificate(dir, {.name = "ca", .ca = true}, &ca));
    const std::string kind = c.certificate;
    tstest::CertificateSpec spec{.name = "camera"};
    spec.expired = kind.rfind("expired", 0) == 0;
    if (kind != "self" && kind != "expired-self") spec.issuer = &ca;
    if (kind == "other-host") spec.san = "DNS:othercam.test";
    ASSERT_TRUE(tstest::MakeCertificate(dir, spec, &camera));
    ASSERT_TRUE(tstest::WriteFile(
        dir.File("stream"), kHead + MultipartPart("myboundary", "AAAA", {"Content-Length: 4"}) +
                                MultipartPart("myboundary", "BBBB", {"Content-Length: 4"})));
    tstest::TlsCamera server({.cert = camera.cert, .key = camera.key, .serve = dir.File("stream")});
    ASSERT_TRUE(server.Started());
    const std::string fingerprint = tstest::CertificateFingerprint(camera.cert);
    ASSERT_FALSE(fingerprint.empty());

    auto reader = ReaderFor(server.Url("/"), u"cam");
    const std::string trust = c.trust;
    if (trust == "pin") {
        ASSERT_TRUE(reader->SetPinnedCertificate(fingerprint));
    } else if (trust == "wrong-pin") {
        ASSERT_TRUE(reader->SetPinnedCertificate("sha256:" + std::string(64, 'a')));
    }
    if (trust == "ca") reader->SetCaFile(TsUtf8ToUtf16(ca.cert).c_str());
    if (trust == "missing-ca") reader->SetCaFile(TsUtf8ToUtf16(dir.File("none.pem")).c_str());

    const bool opened = Open(*reader);
    EXPECT_EQ(reader->GetErrorCode(), c.error);
    const MjpgReader::TlsFacts& tls = reader->GetTlsFacts();
    EXPECT_EQ(tls.nVerification, c.verification);
    if (c.error == 0) {
        ASSERT_TRUE(opened);
        EXPECT_EQ(Next(*reader).bytes, "AAAA");
        EXPECT_EQ(tls.dwVerifyError, 0u);
    } else {
        EXPECT_FALSE(opened);
        EXPECT_NE(TsUtf16ToUtf8(MjpgReaderErrorText(c.error)), "Unknown Error");
        // A refused certificate gets no request, so no credentials.
        EXPECT_TRUE(server.Requests().empty());
        if (c.verification == TS_CAMERA_TLS_REFUSED) {
            EXPECT_EQ(tls.dwVerifyError, c.error);
        }
    }
    // The fingerprint of what the camera showed, trusted or not (the reader's is bare hex).
    if (c.verification != TS_CAMERA_TLS_NOT_HTTPS) {
        EXPECT_EQ("sha256:" + TsUtf16ToUtf8(tls.strSha256), fingerprint);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Trust, ReaderTls,
    ::testing::Values(TlsCase{"SelfSignedIsNamed", "self", "", READER_ERR_CERT_SELF_SIGNED,
                              TS_CAMERA_TLS_REFUSED},
                      TlsCase{"PinnedSelfSigned", "self", "pin", 0, TS_CAMERA_TLS_PINNED},
                      TlsCase{"PinIgnoresDatesAndNames", "expired-self", "pin", 0,
                              TS_CAMERA_TLS_PINNED},
                      TlsCase{"OtherPinRefuses", "self", "wrong-pin", READER_ERR_CERT_NOT_PINNED,
                              TS_CAMERA_TLS_REFUSED},
                      TlsCase{"UnknownIssuer", "issued", "", ERROR_WINHTTP_SECURE_INVALID_CA,
                              TS_CAMERA_TLS_REFUSED},
                      TlsCase{"IssuedByCaFile", "issued", "ca", 0, TS_CAMERA_TLS_VERIFIED},
                      TlsCase{"CaFileDoesNotTrustSelfSigned", "self", "ca",
                              READER_ERR_CERT_SELF_SIGNED, TS_CAMERA_TLS_REFUSED},
                      TlsCase{"ExpiredWithCaFile", "expired-issued", "ca",
                              ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, TS_CAMERA_TLS_REFUSED},
                      TlsCase{"OtherHostWithCaFile", "other-host", "ca",
                              ERROR_WINHTTP_SECURE_CERT_CN_INVALID, TS_CAMERA_TLS_REFUSED},
                      TlsCase{"MissingCaFile", "issued", "missing-ca", READER_ERR_CA_FILE,
                              TS_CAMERA_TLS_NOT_HTTPS}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReaderTlsPin, OnlyTheSha256FormIsAPin) {
    const std::string hex(64, 'b');
    std::string out;
    EXPECT_TRUE(ParseCertificatePin("sha256:" + hex, &out));
    EXPECT_EQ(out, hex);
    // openssl's form: upper case, pairs separated by ':'.
    std::string pairs;
    for (int i = 0; i < 32; ++i) pairs += std::string(i ? ":" : "") + "AB";
    EXPECT_TRUE(ParseCertificatePin("SHA256:" + pairs, &out));
    EXPECT_EQ(out, std::string(32 * 2, ' ').replace(0, 64, [] {
        std::string s;
        for (int i = 0; i < 32; ++i) s += "ab";
        return s;
    }()));
    for (const std::string& bad :
         {hex, "sha1:" + hex, "sha256:" + hex.substr(1), "sha256:" + hex + "b",
          "sha256:" + hex.substr(1) + "g", "sha256::" + hex, "sha256:" + hex + ":"})
        EXPECT_FALSE(ParseCertificatePin(bad, &out)) << bad;
    MjpgReader reader;
    EXPECT_FALSE(reader.SetPinnedCertificate("sha256:xyz"));
    EXPECT_TRUE(reader.SetPinnedCertificate(""));
}

TEST(ReaderTlsRedirect, HttpToHttpsFollowsWithTheSameTrustAndNoCredentials) {
    tstest::TempDir dir;
    tstest::TestCertificate camera;
    ASSERT_TRUE(tstest::MakeCertificate(dir, {.name = "camera"}, &camera));
    ASSERT_TRUE(tstest::WriteFile(
        dir.File("stream"), kHead + MultipartPart("myboundary", "AAAA", {"Content-Length: 4"})));
    tstest::TlsCamera secure({.cert = camera.cert, .key = camera.key, .serve = dir.File("stream")});
    tstest::TlsCamera plain({.redirect = "https://127.0.0.1:" + std::to_string(secure.Port())});
    ASSERT_TRUE(secure.Started() && plain.Started());

    auto untrusted = ReaderFor(plain.Url("/"), u"cam");
    EXPECT_FALSE(Open(*untrusted));
    EXPECT_EQ(untrusted->GetErrorCode(), READER_ERR_CERT_SELF_SIGNED);

    auto pinned = ReaderFor(plain.Url("/"), u"cam");
    ASSERT_TRUE(pinned->SetPinnedCertificate(tstest::CertificateFingerprint(camera.cert)));
    ASSERT_TRUE(Open(*pinned)) << pinned->GetErrorCode();
    EXPECT_EQ(Next(*pinned).bytes, "AAAA");
    EXPECT_EQ(pinned->GetTlsFacts().nVerification, TS_CAMERA_TLS_PINNED);
    // With a pin the first request carries no credentials; none went to the refused camera.
    EXPECT_EQ(plain.Requests(), (std::vector<std::string>{"GET /cam HTTP/1.1 auth=yes",
                                                          "GET /cam HTTP/1.1 auth=no"}));
    EXPECT_EQ(secure.Requests(), std::vector<std::string>{"GET /cam HTTP/1.1 auth=no"});

    // Trusted by the system's CAs (here the test's file): Basic goes with the first request to
    // the http origin, and not on to the https one.
    setenv("TS_CA_FILE", camera.cert.c_str(), 1);
    auto trusted = ReaderFor(plain.Url("/"), u"cam");
    const bool opened = Open(*trusted);
    unsetenv("TS_CA_FILE");
    ASSERT_TRUE(opened) << trusted->GetErrorCode();
    EXPECT_EQ(trusted->GetTlsFacts().nVerification, TS_CAMERA_TLS_VERIFIED);
    EXPECT_EQ(plain.Requests().back(), "GET /cam HTTP/1.1 auth=yes");
    EXPECT_EQ(secure.Requests().back(), "GET /cam HTTP/1.1 auth=no");
}

}  // namespace
