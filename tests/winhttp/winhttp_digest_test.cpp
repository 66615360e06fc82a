// The WinHTTP layer's logins against a loopback server that checks each Digest answer's hash
// (the test camera's login code, itself checked against curl's Digest in the tscam suite):
// the 401's schemes, the answer on the resent request and on the same connection, the
// strongest of several challenges, stale nonces, refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "login_camera.h"
#include "tswinhttp/winhttp.h"

using namespace tstest;

namespace {

struct Request {
    HINTERNET session = nullptr, connect = nullptr, request = nullptr;
    explicit Request(INTERNET_PORT port, const char16_t* path = u"/cam") {
        session = WinHttpOpen(u"Tessaro test", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
        WinHttpSetTimeouts(session, 1000, 2000, 2000, 2000);
        connect = WinHttpConnect(session, u"127.0.0.1", port, 0);
        request = WinHttpOpenRequest(connect, u"GET", path, nullptr, nullptr, nullptr, 0);
    }
    ~Request() {
        WinHttpCloseHandle(request);
        WinHttpCloseHandle(connect);
        WinHttpCloseHandle(session);
    }
    // Sends (again) and returns the response's status, or 0 after a failure.
    DWORD Send() {
        if (!WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0) ||
            !WinHttpReceiveResponse(request, nullptr))
            return 0;
        DWORD status = 0, size = sizeof status;
        WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                            &status, &size, nullptr);
        return status;
    }
    bool Credentials(DWORD scheme, const char16_t* password = u"s3cret") {
        return WinHttpSetCredentials(request, WINHTTP_AUTH_TARGET_SERVER, scheme, u"admin",
                                     password, nullptr);
    }
};

LoginOptions Digest(std::vector<std::string> algorithms, bool basic = false) {
    LoginOptions o;
    o.user = "admin";
    o.password = "s3cret";
    o.realm = "cam \"lobby\"";  // a quote inside the realm must survive both ways
    o.basic = basic;
    o.digest = std::move(algorithms);
    return o;
}

// The reader's sequence against every challenge form: Basic with the first request, the 401's
// schemes, Digest credentials, the resend on the same connection, and the strongest challenge
// answered.
TEST(WinHttpDigest, AnswersTheStrongestChallengeOnTheSameConnection) {
    struct Case {
        const char* name;
        LoginOptions options;
        DWORD schemes;
        DWORD first;
        const char* algorithm;  // that the server saw answered
    } cases[] = {
        {"MD5 with qop", Digest({"MD5"}), WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_DIGEST,
         "MD5"},
        {"SHA-256 only", Digest({"SHA-256"}), WINHTTP_AUTH_SCHEME_DIGEST,
         WINHTTP_AUTH_SCHEME_DIGEST, "SHA-256"},
        {"MD5 listed before SHA-256", Digest({"MD5", "SHA-256"}), WINHTTP_AUTH_SCHEME_DIGEST,
         WINHTTP_AUTH_SCHEME_DIGEST, "SHA-256"},
        {"MD5-sess", Digest({"MD5-sess"}), WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_DIGEST,
         "MD5-sess"},
        {"SHA-256-sess and MD5", Digest({"MD5", "SHA-256-sess"}), WINHTTP_AUTH_SCHEME_DIGEST,
         WINHTTP_AUTH_SCHEME_DIGEST, "SHA-256-sess"},
        {"without qop (RFC 2069)", Digest({""}), WINHTTP_AUTH_SCHEME_DIGEST,
         WINHTTP_AUTH_SCHEME_DIGEST, "MD5"},
        {"Basic and Digest, Digest chosen", Digest({"MD5"}, true),
         WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC, "MD5"},
        {"all on one header line",
         [] {
             LoginOptions o = Digest({"MD5", "SHA-256"}, true);
             o.oneLine = true;
             return o;
         }(),
         WINHTTP_AUTH_SCHEME_BASIC | WINHTTP_AUTH_SCHEME_DIGEST, WINHTTP_AUTH_SCHEME_BASIC,
         "SHA-256"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoginCamera camera(c.options, "");
        Request r(camera.Port());
        // Basic goes first (the camera refuses it unless it offers Basic: then the wrong realm
        // is no matter, the password is wrong on purpose for Basic here).
        ASSERT_TRUE(r.Credentials(WINHTTP_AUTH_SCHEME_BASIC, u"not-for-basic"));
        ASSERT_EQ(r.Send(), 401u);
        DWORD schemes = 0, first = 0, target = 99;
        ASSERT_TRUE(WinHttpQueryAuthSchemes(r.request, &schemes, &first, &target));
        EXPECT_EQ(schemes, c.schemes);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(target, WINHTTP_AUTH_TARGET_SERVER);
        ASSERT_TRUE(r.Credentials(WINHTTP_AUTH_SCHEME_DIGEST));
        EXPECT_EQ(r.Send(), 200u) << camera.Seen().lastRefusal;
        EXPECT_EQ(camera.Seen().digestAccepted, 1);
        EXPECT_EQ(camera.Seen().lastAlgorithm, c.algorithm);
        EXPECT_EQ(camera.Connections(), 1) << "the answer went on the same connection";
        ASSERT_EQ(camera.Requests().size(), 2u);
        EXPECT_EQ(camera.Requests()[1].find("Authorization: Basic"), std::string::npos);
    }
}

// Sent again on the same nonce, the count grows; a stale nonce is answered with the new one.
TEST(WinHttpDigest, NonceCountGrowsAndStaleNoncesAreAnsweredAnew) {
    LoginOptions o = Digest({"MD5"});
    o.staleAnswers = 1;
    LoginCamera camera(o, "");
    Request r(camera.Port());
    ASSERT_EQ(r.Send(), 401u);
    ASSERT_TRUE(r.Credentials(WINHTTP_AUTH_SCHEME_DIGEST));
    ASSERT_EQ(r.Send(), 401u) << "the server's first correct answer is called stale";
    EXPECT_EQ(camera.Seen().stale, 1);
    ASSERT_EQ(r.Send(), 200u) << camera.Seen().lastRefusal;
    ASSERT_EQ(r.Send(), 401u) << "the last 200 had no challenge: nothing to answer";
    ASSERT_EQ(r.Send(), 200u) << camera.Seen().lastRefusal;
    const auto requests = camera.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_NE(requests[1].find("nc=00000001"), std::string::npos);
    EXPECT_NE(requests[2].find("nc=00000001"), std::string::npos) << "a new nonce counts from 1";
    EXPECT_EQ(camera.Seen().digestAccepted, 3);
    EXPECT_EQ(camera.Seen().digestRefused, 0);
}

TEST(WinHttpDigest, WrongPasswordIsRefusedAgainAndSchemesNeedA401) {
    LoginCamera camera(Digest({"SHA-256"}), "");
    Request r(camera.Port());
    DWORD schemes = 0, first = 0, target = 0;
    ASSERT_EQ(r.Send(), 401u);
    ASSERT_TRUE(r.Credentials(WINHTTP_AUTH_SCHEME_DIGEST, u"wrong"));
    EXPECT_EQ(r.Send(), 401u);
    EXPECT_EQ(camera.Seen().lastRefusal, "response hash");
    ASSERT_TRUE(r.Credentials(WINHTTP_AUTH_SCHEME_DIGEST));
    EXPECT_EQ(r.Send(), 200u);
    EXPECT_FALSE(WinHttpQueryAuthSchemes(r.request, &schemes, &first, &target));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_OPERATION)) << "a 200 has no challenge";
    EXPECT_FALSE(WinHttpQueryAuthSchemes(r.request, nullptr, &first, &target));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// A challenge this layer cannot answer (only auth-int, an unknown algorithm, no nonce) is not
// offered as Digest.
TEST(WinHttpDigest, UnanswerableChallengesAreNotOffered) {
    for (const char* challenge : {"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"",
                                  "Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512-256",
                                  "Digest realm=\"r\"", "Negotiate"}) {
        SCOPED_TRACE(challenge);
        LoopbackServer server([challenge](ServerConnection& c) {
            c.ReadRequest();
            c.Send(
                ResponseHead("HTTP/1.1 401 Unauthorized",
                             {std::string("WWW-Authenticate: ") + challenge, "Content-Length: 0"}));
        });
        Request r(server.Port());
        ASSERT_EQ(r.Send(), 401u);
        DWORD schemes = 0, first = 0, target = 0;
        EXPECT_FALSE(WinHttpQueryAuthSchemes(r.request, &schemes, &first, &target));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_OPERATION));
    }
}

}  // namespace
