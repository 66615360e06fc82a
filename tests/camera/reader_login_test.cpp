// The reader's logins against loopback cameras that check every Digest hash: Basic with the
// first request, a Digest challenge answered on the same connection attempt, no Basic again to
// a camera that asked for Digest, stale nonces, refusals as "Login failed".
#include <gtest/gtest.h>

#include "login_camera.h"
#include "reader_fixture.h"

using readertest::Next;
using readertest::Open;
using readertest::ReaderFor;
using tstest::LoginCamera;

namespace {

const std::string kJpeg = std::string("\xFF\xD8", 2) + std::string(500, 'j') + "\xFF\xD9";

LoginOptions Login(std::vector<std::string> digest, bool basic) {
    LoginOptions o;
    o.user = "user";
    o.password = "pass";
    o.basic = basic;
    o.digest = std::move(digest);
    return o;
}

TEST(ReaderLogin, DigestCamerasStreamAndGetNoBasicAfterTheirChallenge) {
    struct Case {
        const char* name;
        LoginOptions login;
        DWORD scheme;
        const char16_t* algorithm;
        size_t firstRequests;  // of the first connection
    } cases[] = {
        {"MD5 with qop", Login({"MD5"}, false), WINHTTP_AUTH_SCHEME_DIGEST, u"MD5", 2},
        {"SHA-256 only", Login({"SHA-256"}, false), WINHTTP_AUTH_SCHEME_DIGEST, u"SHA-256", 2},
        {"both offered", Login({"MD5", "SHA-256"}, false), WINHTTP_AUTH_SCHEME_DIGEST, u"SHA-256",
         2},
        // A camera that takes Basic keeps it: one request, as before.
        {"Basic and Digest", Login({"MD5"}, true), WINHTTP_AUTH_SCHEME_BASIC, u"", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginCamera camera(c.login, kJpeg);
        auto reader = ReaderFor(camera.Url());
        ASSERT_TRUE(Open(*reader)) << reader->GetErrorCode() << " " << camera.Seen().lastRefusal;
        EXPECT_EQ(Next(*reader).bytes, kJpeg);
        EXPECT_EQ(reader->GetAuthScheme(), c.scheme);
        EXPECT_EQ(reader->GetAuthAlgorithm(), c.algorithm);
        EXPECT_EQ(camera.Requests().size(), c.firstRequests);
        EXPECT_EQ(camera.Connections(), 1);
        EXPECT_EQ(camera.BasicRequests(), 1) << "Basic went with the first request only";

        // A reconnection of the same reader goes straight to the scheme the camera asked for.
        reader->Close();
        ASSERT_TRUE(Open(*reader)) << reader->GetErrorCode();
        EXPECT_EQ(Next(*reader).bytes, kJpeg);
        EXPECT_EQ(camera.BasicRequests(), c.scheme == WINHTTP_AUTH_SCHEME_BASIC ? 2 : 1);
        EXPECT_EQ(reader->GetAuthScheme(), c.scheme);

        // So does a new reader for the same camera that is told the scheme it asked for.
        auto next = ReaderFor(camera.Url());
        next->SetCameraScheme(reader->GetCameraScheme());
        ASSERT_TRUE(Open(*next)) << next->GetErrorCode();
        EXPECT_EQ(Next(*next).bytes, kJpeg);
        EXPECT_EQ(camera.BasicRequests(), c.scheme == WINHTTP_AUTH_SCHEME_BASIC ? 3 : 1);
        EXPECT_EQ(next->GetAuthScheme(), c.scheme);
    }
}

TEST(ReaderLogin, StaleNonceIsNoFailure) {
    LoginOptions o = Login({"MD5"}, false);
    o.staleAnswers = 1;
    LoginCamera camera(o, kJpeg);
    auto reader = ReaderFor(camera.Url());
    ASSERT_TRUE(Open(*reader)) << reader->GetErrorCode();
    EXPECT_EQ(Next(*reader).bytes, kJpeg);
    EXPECT_EQ(camera.Seen().stale, 1);
    EXPECT_EQ(camera.Requests().size(), 3u) << "Basic, the stale answer, the answer";
}

// Refused credentials are a login failure (12015) after one answer, with the camera's status
// and reason kept; a 403 likewise.
TEST(ReaderLogin, RefusedCredentialsAreLoginFailed) {
    LoginCamera camera(Login({"SHA-256"}, false), kJpeg);
    auto reader = ReaderFor(camera.Url(), u"MJPEG.CGI", u"user", u"wrong");
    EXPECT_TRUE(reader->Connect());
    EXPECT_FALSE(reader->ParseHeaders());
    EXPECT_EQ(reader->GetErrorCode(), DWORD(ERROR_WINHTTP_LOGIN_FAILURE));
    EXPECT_EQ(TsUtf16ToUtf8(MjpgReaderErrorText(reader->GetErrorCode())), "Login failed");
    EXPECT_EQ(reader->GetStatusCode(), 401);
    EXPECT_EQ(reader->GetReason(), u"Unauthorized");
    EXPECT_EQ(camera.Requests().size(), 2u) << "one answer, no retry loop";
    EXPECT_EQ(camera.Seen().lastRefusal, "response hash");
}

}  // namespace
