// The WinHTTP layer against loopback servers: URLs, requests, headers, body reads, error numbers.
#include "tswinhttp/winhttp.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "case_name.h"
#include "child_process.h"
#include "loopback_server.h"
#include "test_certificates.h"
#include "tls_camera.h"
#include "tscom/strings.h"

using namespace tstest;

namespace {

// A request's three handles, closed in reverse order.
struct Get {
    // Null marks a handle that is not open. The destructor relies on it, both when Open stops
    // halfway and when a test clears a handle that was already closed elsewhere.
    HINTERNET session = nullptr, connect = nullptr, request = nullptr;
    ~Get() {
        if (request) WinHttpCloseHandle(request);
        if (connect) WinHttpCloseHandle(connect);
        if (session) WinHttpCloseHandle(session);
    }
    // Opens everything up to the request; true on success.
    bool Open(const std::u16string& host, INTERNET_PORT port, const std::u16string& path,
              DWORD flags = 0, int resolve = 1000, int connectMs = 2000, int send = 2000,
              int receive = 2000) {
        // Each handle goes into its member as soon as it exists, so a failure further down leaves
        // it for the destructor to close.
        session =
            WinHttpOpen(u"Tessaro test", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, nullptr, nullptr, 0);
        // The time-outs are set on the session before the connection and the request are opened
        // from it. The four values are milliseconds, in the order resolve, connect, send, receive.
        if (!session || !WinHttpSetTimeouts(session, resolve, connectMs, send, receive))
            return false;
        connect = WinHttpConnect(session, host.c_str(), port, 0);
        if (!connect) return false;
        request =
            WinHttpOpenRequest(connect, u"GET", path.c_str(), nullptr, nullptr, nullptr, flags);
        return request != nullptr;
    }
    // Sends and waits for the response; 0 or the error number.
    DWORD Run() {
        // GetLastError is read directly after the failing call, before another call can replace
        // the number. The result does not tell which of the two steps failed.
        if (!WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0)) return GetLastError();
        if (!WinHttpReceiveResponse(request, nullptr)) return GetLastError();
        return 0;
    }
    // Asks twice. The call without a buffer has to fail and report the bytes needed, and the
    // second call fills a buffer of that size. Both steps carry their own expectations, so each
    // test that uses this also checks the size protocol.
    std::string RawHeaders() {
        DWORD size = 0;
        EXPECT_FALSE(WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr, nullptr,
                                         &size, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
        // Sizes are in bytes and a UTF-16 unit takes two. "HTTP/1.1 200 OK" with two line ends is
        // 19 units, 20 with the terminator, so size is 40 here and the second call reports 38.
        std::u16string text(size / 2, u'\0');
        DWORD bytes = size;
        EXPECT_TRUE(WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, nullptr,
                                        text.data(), &bytes, nullptr));
        EXPECT_EQ(bytes + 2, size) << "success reports the bytes without the terminator";
        // Cuts off the unit that held the terminator. Left in, it would become a NUL at the end of
        // the UTF-8 text and break exact comparisons.
        text.resize(bytes / 2);
        return TsUtf16ToUtf8(text);
    }
    // Reads the body to its end (or the first failure, whose number goes to *error).
    std::string Body(DWORD* error) {
        // Collects what arrives before a failure too, so a test can check the delivered bytes and
        // the error number together.
        std::string body;
        *error = 0;
        for (;;) {
            DWORD available = 0;
            // Waits until there is data, the end of the body or a failure. A stalled server
            // therefore shows up here as a time-out.
            if (!WinHttpQueryDataAvailable(request, &available)) {
                *error = GetLastError();
                return body;
            }
            // Zero with a successful call means the end of the body, not "nothing yet", so there
            // is no need to poll.
            if (available == 0) return body;
            std::string chunk(available, '\0');
            DWORD read = 0;
            if (!WinHttpReadData(request, chunk.data(), available, &read)) {
                *error = GetLastError();
                return body;
            }
            // Appends the count really read, which may be less than was announced. A remainder is
            // picked up by the next round.
            body.append(chunk, 0, read);
        }
    }
};

// Gives no length and no chunked coding, so the body after this head lasts until the connection
// closes. Handlers that use it call Close to end the body, or Stall to leave it open.
const std::string kOkHead = ResponseHead("HTTP/1.1 200 OK", {"Content-Type: text/plain"});

}  // namespace

// ---- WinHttpCrackUrl ----

struct CrackCase {
    // The input URL. The fields from host down are compared when the split succeeds, so the
    // failing cases leave them empty or zero.
    const char16_t* url;
    DWORD error;  // 0: success
    const char* host;
    INTERNET_PORT port;
    INTERNET_SCHEME scheme;
    // The path without its query, so "/x?y=1" gives "/x". It is empty when the URL ends after the
    // host, with no "/" filled in.
    const char* path;
};

class CrackUrlTest : public ::testing::TestWithParam<CrackCase> {};

// Covers both ways a component can be returned: the host is copied into a buffer of the caller,
// while the path comes back as a pointer into the URL.
TEST_P(CrackUrlTest, SplitsUrl) {
    const CrackCase& c = GetParam();
    WCHAR host[256] = {};
    URL_COMPONENTS uc = {};
    uc.dwStructSize = sizeof uc;
    uc.lpszHostName = host;
    // Goes in as the buffer's capacity in characters and comes back as the host's length, which is
    // checked below.
    uc.dwHostNameLength = 256;
    // A length of -1 with a null pointer asks for the component's position inside the URL instead
    // of a copy.
    uc.dwSchemeLength = DWORD(-1);
    uc.dwUrlPathLength = DWORD(-1);
    const BOOL ok = WinHttpCrackUrl(c.url, 0, 0, &uc);
    // A failed split ends the test here, since the components mean nothing then.
    if (c.error) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(GetLastError(), c.error);
        return;
    }
    ASSERT_TRUE(ok) << GetLastError();
    EXPECT_EQ(TsUtf16ToUtf8(host), c.host);
    EXPECT_EQ(uc.dwHostNameLength, strlen(c.host));
    EXPECT_EQ(uc.nPort, c.port);
    EXPECT_EQ(uc.nScheme, c.scheme);
    EXPECT_EQ(TsUtf16ToUtf8(std::u16string_view(uc.lpszUrlPath, uc.dwUrlPathLength)), c.path);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Urls, CrackUrlTest,
    ::testing::Values(
        CrackCase{u"http://127.0.0.1:8080/cam/video", 0, "127.0.0.1", 8080, INTERNET_SCHEME_HTTP, "/cam/video"},
        CrackCase{u"http://camera", 0, "camera", 80, INTERNET_SCHEME_HTTP, ""},
        CrackCase{u"HTTPS://camera/x?y=1", 0, "camera", 443, INTERNET_SCHEME_HTTPS, "/x"},
        CrackCase{u"http://user:pw@cam:81/", 0, "cam", 81, INTERNET_SCHEME_HTTP, "/"},
        CrackCase{u"http://[::1]:9000/a", 0, "::1", 9000, INTERNET_SCHEME_HTTP, "/a"},
        CrackCase{u"http://cam:/a", 0, "cam", 80, INTERNET_SCHEME_HTTP, "/a"},
        CrackCase{u"ftp://cam/", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "", 0, 0, ""},
        CrackCase{u"camera", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, "", 0, 0, ""},
        CrackCase{u"http:/cam", ERROR_WINHTTP_INVALID_URL, "", 0, 0, ""},
        CrackCase{u"http://", ERROR_WINHTTP_INVALID_URL, "", 0, 0, ""},
        CrackCase{u"http://cam:99999/", ERROR_WINHTTP_INVALID_URL, "", 0, 0, ""},
        CrackCase{u"http://cam:8o/", ERROR_WINHTTP_INVALID_URL, "", 0, 0, ""}),
    [](const auto& info) { return tstest::CaseName(info.param.url); });
// clang-format on

TEST(CrackUrl, HostTooLongForBufferIsInsufficientBuffer) {
    // 300 characters against a buffer of 256. The failure has to report 300 + 1 = 301 so that the
    // caller can allocate and try again.
    const std::u16string url = u"http://" + std::u16string(300, u'a') + u":81/";
    WCHAR host[256];
    URL_COMPONENTS uc = {};
    uc.dwStructSize = sizeof uc;
    uc.lpszHostName = host;
    uc.dwHostNameLength = 256;
    EXPECT_FALSE(WinHttpCrackUrl(url.c_str(), 0, 0, &uc));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(uc.dwHostNameLength, 301u) << "the size needed, terminator included";
}

// ---- requests and responses ----

TEST(WinHttp, RequestCarriesTargetAgentAndBasicCredentials) {
    // The handler reads the request before it answers, which is what puts the request text into
    // server.Requests() for the checks below.
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send(kOkHead + "hello");
        c.Close();
    });
    Get get;
    // The target has no leading "/" and carries a query. The request line must gain the first and
    // keep the second.
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"MJPEG.CGI?res=1"));
    WinHttpSetCredentials(get.request, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                          u"user", u"pa:ss", nullptr);
    ASSERT_EQ(get.Run(), 0u);
    ASSERT_EQ(server.Requests().size(), 1u) << "credentials go with the first request";
    const std::string request = server.Requests()[0];
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /MJPEG.CGI?res=1 HTTP/1.1")
        << "a target without '/' is requested with one";
    // The Base64 text is "user:pa:ss", so a colon inside the password passes through unchanged.
    // The line breaks on both sides pin the whole header line, not just a part of it.
    EXPECT_NE(request.find("\r\nAuthorization: Basic dXNlcjpwYTpzcw==\r\n"), std::string::npos);
    EXPECT_NE(request.find("\r\nUser-Agent: Tessaro test\r\n"), std::string::npos);
    EXPECT_EQ(request.find("Accept:"), std::string::npos);
}

// An empty user name and password still count as credentials that were set, which is different
// from setting none.
TEST(WinHttp, EmptyCredentialsAreStillSent) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send(kOkHead);
        c.Close();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"/x"));
    WinHttpSetCredentials(get.request, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, u"",
                          u"", nullptr);
    ASSERT_EQ(get.Run(), 0u);
    // "Og==" is the Base64 form of a lone ":", the separator between an empty name and an empty
    // password.
    EXPECT_NE(server.Requests().at(0).find("Authorization: Basic Og=="), std::string::npos);
}

// A CR LF pair in the target would end the request line and turn the rest into a header of its
// own.
TEST(WinHttp, UnsafeCharactersInTargetAreEncoded) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send(kOkHead);
        c.Close();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"a b\r\nX-Injected: 1"));
    ASSERT_EQ(get.Run(), 0u);
    const std::string request = server.Requests().at(0);
    // The space becomes %20, CR %0D and LF %0A, while ":" stays as it is. All of the input ends up
    // within one request line, so X-Injected remains part of the path.
    EXPECT_EQ(request.substr(0, request.find("\r\n")), "GET /a%20b%0D%0AX-Injected:%201 HTTP/1.1");
}

TEST(WinHttp, RawHeadersAreStatusAndHeaderLinesAsReceived) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        // Bare LF line ends, a folded line, a header without reason phrase on the status line.
        c.Send(
            "HTTP/1.0 200\nContent-Type: multipart/x-mixed-replace;boundary=b\nX-Long: one\n"
            "  two\nX-Empty:\n\nbody");
        c.Close();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s"));
    ASSERT_EQ(get.Run(), 0u);
    // The lines are kept in order but normalised: bare LF becomes CR LF, the folded line is joined
    // with a single space, and the empty header stays. The missing reason phrase is not invented,
    // and an empty line closes the text.
    EXPECT_EQ(get.RawHeaders(),
              "HTTP/1.0 200\r\nContent-Type: multipart/x-mixed-replace;boundary=b\r\n"
              "X-Long: one two\r\nX-Empty:\r\n\r\n");
    // With the NUMBER flag the status is written as a DWORD instead of text, so the size is that
    // of the variable in bytes.
    DWORD status = 0, size = sizeof status;
    ASSERT_TRUE(WinHttpQueryHeaders(get.request,
                                    WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, nullptr,
                                    &status, &size, nullptr));
    EXPECT_EQ(status, 200u);
    DWORD error = 0;
    // The body begins right after an empty line made of a bare LF. Reading the headers first must
    // not consume any of it.
    EXPECT_EQ(get.Body(&error), "body");
    EXPECT_EQ(error, 0u);
}

TEST(WinHttp, BodyArrivesInPiecesAndEndsWithZeroAvailable) {
    const std::string body(100000, 'x');
    LoopbackServer server([&](ServerConnection& c) {
        c.ReadRequest();
        // The cuts lie 1, 5000 and 70000 bytes into the body, so its first byte travels with the
        // head. TCP may merge or divide the pieces again, which is why the test compares the
        // joined body and not the size of single reads.
        c.SendSplit(kOkHead + body,
                    {kOkHead.size() + 1, kOkHead.size() + 5000, kOkHead.size() + 70000});
        c.Close();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s"));
    ASSERT_EQ(get.Run(), 0u);
    DWORD error = 0;
    EXPECT_EQ(get.Body(&error), body);
    EXPECT_EQ(error, 0u);
    // Starts at 1 so that the zero below proves the call wrote the value.
    DWORD available = 1;
    EXPECT_TRUE(WinHttpQueryDataAvailable(get.request, &available));
    EXPECT_EQ(available, 0u) << "the end stays the end";
}

// Two chunks of 5 and 6 bytes make "hello world". The sizes and line ends around them must not
// reach the reader.
TEST(WinHttp, ChunkedBodyIsDecoded) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.SendSplit(ResponseHead("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) +
                        "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n",
                    {60, 70});
        // The connection stays open, so the zero-length chunk alone can mark the end. A reader
        // that waited for the close would run into the receive time-out and report an error.
        c.Stall();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s"));
    ASSERT_EQ(get.Run(), 0u);
    DWORD error = 0;
    EXPECT_EQ(get.Body(&error), "hello world");
    EXPECT_EQ(error, 0u);
}

TEST(WinHttp, RedirectIsFollowedWithoutCredentialsForAnotherHost) {
    // Declared before origin because origin's handler uses its port by reference, and locals are
    // destroyed in reverse order.
    LoopbackServer target([](ServerConnection& c) {
        c.ReadRequest();
        c.Send(kOkHead + "moved here");
        c.Close();
    });
    LoopbackServer origin([&](ServerConnection& c) {
        c.ReadRequest();
        // "localhost" names the same machine under another host name.
        c.Send(ResponseHead("HTTP/1.1 302 Found",
                            {"Location: http://localhost:" + std::to_string(target.Port()) + "/new",
                             "Content-Length: 5"}) +
               "12345");
        c.Close();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", origin.Port(), u"old"));
    WinHttpSetCredentials(get.request, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                          u"user", u"secret", nullptr);
    ASSERT_EQ(get.Run(), 0u);
    // 17 characters are the status line's 15 plus CR LF.
    EXPECT_EQ(get.RawHeaders().substr(0, 17), "HTTP/1.1 200 OK\r\n") << "the final response";
    DWORD error = 0;
    EXPECT_EQ(get.Body(&error), "moved here") << "the redirect's own body is not delivered";
    // The credentials must reach the host they were set for and be dropped on the hop to
    // "localhost". Checking both sides shows that they were removed by the redirect and not simply
    // missing from the start.
    EXPECT_NE(origin.Requests().at(0).find("Authorization:"), std::string::npos);
    ASSERT_EQ(target.Requests().size(), 1u);
    EXPECT_EQ(target.Requests()[0].find("Authorization:"), std::string::npos);
}

TEST(WinHttp, TooManyRedirectsFail) {
    LoopbackServer loop([](ServerConnection& c) {
        // Answers one request after another on the same connection until ReadRequest returns
        // nothing. The Location is the same each time, so the chain has no end of its own.
        while (!c.ReadRequest(2000).empty())
            c.Send(ResponseHead("HTTP/1.1 301 Moved", {"Location: /again", "Content-Length: 0"}));
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", loop.Port(), u"start"));
    EXPECT_EQ(get.Run(), DWORD(ERROR_WINHTTP_REDIRECT_FAILED));
    // The eleventh answer is a redirect as well, but following it would be the eleventh hop, so
    // the request fails there instead.
    EXPECT_EQ(loop.Requests().size(), 11u) << "the first request and 10 redirects";
}

// ---- error numbers ----

TEST(WinHttpErrors, RefusedPortIsCannotConnect) {
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", UnusedPort(), u"s"));
    EXPECT_EQ(get.Run(), DWORD(ERROR_WINHTTP_CANNOT_CONNECT));
}

TEST(WinHttpErrors, UnansweredConnectTimesOut) {
    LoopbackServer full(nullptr);  // never accepts; its one backlog slot is taken below
    const int filler = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(full.Port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The kernel completes this connection from the backlog without an accept. With the slot
    // taken, the next attempt gets no answer at all, which gives a time-out where a closed port
    // would give a refusal.
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    Get get;
    // The connect limit is 300 ms, well below the other three, so it is the one that expires.
    ASSERT_TRUE(get.Open(u"127.0.0.1", full.Port(), u"s", 0, 1000, 300));
    EXPECT_EQ(get.Run(), DWORD(ERROR_WINHTTP_TIMEOUT));
    close(filler);
}

TEST(WinHttpErrors, StalledHeadersTimeOut) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        // The empty line that ends a head is missing, so the response cannot be handed over yet
        // although its status line has arrived.
        c.Send("HTTP/1.1 200 OK\r\n");  // and nothing more
        c.Stall();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s", 0, 1000, 1000, 1000, 300));
    EXPECT_EQ(get.Run(), DWORD(ERROR_WINHTTP_TIMEOUT));
}

TEST(WinHttpErrors, TricklingHeadersTimeOutFromTheRequest) {
    // Header lines 100 ms apart, 1.5 s in all: each wait is short, but the whole head must come
    // within one receive time-out of the request.
    auto trickle = [](ServerConnection& c) {
        c.ReadRequest();
        for (int i = 0; i < 15; ++i) {
            // A failed send ends the handler early. That is expected in the 400 ms case, where the
            // client gives up long before the fifteenth line.
            if (!c.Send(i == 0 ? "HTTP/1.1 200 OK\r\n" : "X-Slow: " + std::to_string(i) + "\r\n"))
                return;
            c.Pause(100);
        }
        c.Send("\r\n");
        c.Close();
    };
    struct Case {
        int receiveMs;
        DWORD error;
    };
    // 400 ms is longer than a single 100 ms gap but shorter than the whole 1.5 s, so a limit that
    // restarted with each line would wrongly let it pass. The 5000 ms case shows that slowness
    // alone is no error.
    for (const Case& c : {Case{400, DWORD(ERROR_WINHTTP_TIMEOUT)}, Case{5000, 0}}) {
        LoopbackServer server(trickle);
        Get get;
        ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s", 0, 1000, 1000, 1000, c.receiveMs));
        EXPECT_EQ(get.Run(), c.error) << c.receiveMs;
    }
}

// A single line of 200000 characters has to fail with its own error number, not as a connection
// error or with a shortened header.
TEST(WinHttpErrors, OverlongHeaderLineIsHeaderSizeOverflow) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(200000, 'x') + "\r\n\r\n");
        c.Close();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s"));
    EXPECT_EQ(get.Run(), DWORD(ERROR_WINHTTP_HEADER_SIZE_OVERFLOW));
}

// The head promises no length, so silence after "abc" is not an end. The three bytes are delivered
// first, and the wait for more then fails.
TEST(WinHttpErrors, StalledBodyTimesOutInQueryDataAvailable) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send(kOkHead + "abc");
        c.Stall();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s", 0, 1000, 1000, 1000, 300));
    ASSERT_EQ(get.Run(), 0u);
    DWORD error = 0;
    EXPECT_EQ(get.Body(&error), "abc");
    EXPECT_EQ(error, DWORD(ERROR_WINHTTP_TIMEOUT));
}

TEST(WinHttpErrors, ResetInsideBodyIsConnectionError) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send(ResponseHead("HTTP/1.1 200 OK", {"Content-Length: 100000"}) +
               std::string(1000, 'x'));
        // Gives the 1000 bytes time to arrive, since a reset can throw away data that has not been
        // delivered yet.
        c.Pause(100);
        c.Reset();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s"));
    ASSERT_EQ(get.Run(), 0u);
    DWORD error = 0;
    // What came before the reset is still handed out. The error follows it, because 1000 of 100000
    // promised bytes is not a complete body.
    EXPECT_EQ(get.Body(&error).size(), 1000u);
    EXPECT_EQ(error, DWORD(ERROR_WINHTTP_CONNECTION_ERROR));
}

// An orderly close, unlike the reset above, but without a status line there is no response to
// return, so it gets the same error number.
TEST(WinHttpErrors, CloseBeforeAnyResponseIsConnectionError) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Close();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s"));
    EXPECT_EQ(get.Run(), DWORD(ERROR_WINHTTP_CONNECTION_ERROR));
}

TEST(WinHttpErrors, NonHttpResponseIsInvalidServerResponse) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send("garbage that is no HTTP response\r\n\r\n");
        c.Close();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s"));
    EXPECT_EQ(get.Run(), DWORD(ERROR_WINHTTP_INVALID_SERVER_RESPONSE));
}

TEST(WinHttpErrors, ClosedHandleValuesAreNeverReused) {
    HINTERNET first = WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(WinHttpCloseHandle(first));
    std::vector<HINTERNET> later;
    // The new handles stay open during the loop, so 50 different values are compared with the
    // closed one. Closing them one by one would test much less.
    for (int i = 0; i < 50; ++i) {
        later.push_back(WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0));
        EXPECT_NE(later.back(), first);
    }
    // The stale value names nothing, so a late close from another thread harms no newer handle.
    EXPECT_FALSE(WinHttpCloseHandle(first));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    for (HINTERNET h : later) EXPECT_TRUE(WinHttpCloseHandle(h));
}

TEST(WinHttpErrors, HandlesAreChecked) {
    EXPECT_FALSE(WinHttpCloseHandle(nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_HANDLE));
    Get get;
    get.session = WinHttpOpen(u"t", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    ASSERT_NE(get.session, nullptr);
    DWORD available = 0;
    // The session is a live handle of the wrong kind, which must be told apart from a value that
    // names no handle.
    EXPECT_FALSE(WinHttpQueryDataAvailable(get.session, &available));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE));
    get.connect = WinHttpConnect(get.session, u"127.0.0.1", 80, 0);
    get.request = WinHttpOpenRequest(get.connect, nullptr, u"x", nullptr, nullptr, nullptr, 0);
    // Opening the connection and the request handle sends nothing, so no server is needed on port
    // 80. Waiting for a response before sending is a state error.
    EXPECT_FALSE(WinHttpReceiveResponse(get.request, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WINHTTP_INCORRECT_HANDLE_STATE)) << "not sent yet";
    // -1 is WinHTTP's "no limit", which makes -2 the first value that is out of range.
    EXPECT_FALSE(WinHttpSetTimeouts(get.session, -2, 0, 0, 0));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
}

// The name server of a private network namespace refuses or swallows the queries, so these
// run only where user namespaces are allowed.
TEST(WinHttpErrors, UnresolvedNameIsNameNotResolved) {
    std::string out;
    // The probe runs as a program of its own because it moves itself into new namespaces. Linux
    // refuses a new user namespace to a process with several threads, and the change would also
    // stay in force for the tests that follow.
    const int status = RunProgram({RESOLVER_PROBE, "refused"}, 20000, &out);
    if (status == 77) GTEST_SKIP() << "no user namespaces here";
    ASSERT_EQ(status, 0) << out;
    // 12007 is ERROR_WINHTTP_NAME_NOT_RESOLVED. The comparison covers the complete output, so
    // nothing else may be printed.
    EXPECT_EQ(out, "error=12007\n");
}

TEST(WinHttpErrors, ResolveTimeoutHoldsWhileResolverBlocks) {
    // The resolver waits 30 s for its silent name server; the 500 ms resolve time-out must end
    // the request long before (the run is given 15 s).
    std::string out;
    const int status = RunProgram({RESOLVER_PROBE, "silent"}, 15000, &out);
    if (status == 77) GTEST_SKIP() << "no user namespaces here";
    ASSERT_EQ(status, 0) << "still blocked in the resolver";
    // 12002 is ERROR_WINHTTP_TIMEOUT. The probe leaves by _exit, so its resolver thread may still
    // be blocked when this line is printed.
    EXPECT_EQ(out, "error=12002\n");
}

// ---- flow control, cancellation, signals ----

TEST(WinHttp, SlowReaderPausesTheTransfer) {
    // The server offers 64 MiB at once; while the reader takes nothing, only the socket buffers
    // and the layer's bounded buffer can fill, so the server is held back by TCP.
    const std::string block(1 << 20, 'y');
    // Written by the server's handler while the test reads it, hence atomic. It stands before the
    // server because the handler holds a reference to it.
    std::atomic<uint64_t> sent{0};
    LoopbackServer server([&](ServerConnection& c) {
        c.ReadRequest();
        c.Send(ResponseHead("HTTP/1.1 200 OK", {}));
        // Updated after a block has gone out in full. While Send is held back inside a block, the
        // value stays at the last completed one.
        for (int i = 0; i < 64 && c.Send(block); ++i) sent = c.BytesSent();
        sent = c.BytesSent();
    });
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s"));
    ASSERT_EQ(get.Run(), 0u);
    std::string chunk(1 << 16, '\0');
    uint64_t received = 0;
    // 20 reads of at most 64 KiB take no more than 1.25 MiB, a small part of the 64 MiB on offer.
    for (int i = 0; i < 20; ++i) {  // a few reads, so the transfer runs and pauses
        DWORD read = 0;
        ASSERT_TRUE(WinHttpReadData(get.request, chunk.data(), DWORD(chunk.size()), &read));
        EXPECT_EQ(std::string_view(chunk.data(), read).find_first_not_of('y'), std::string::npos);
        received += read;
    }
    // Nobody reads during this half second, so a transfer without a bound would run on over
    // loopback and push the count up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // 48 of 64 MiB leaves generous room for socket buffers, whose size depends on the system, and
    // still shows that the server did not get everything out.
    EXPECT_LT(sent.load(), 48ull << 20) << "the server was never slowed down";
    // Reading on drains the rest: nothing held back while paused is lost or doubled.
    DWORD error = 0;
    const std::string rest = get.Body(&error);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(rest.find_first_not_of('y'), std::string::npos);
    // 64 blocks of 1 MiB. Together with the check for foreign characters, the exact sum shows that
    // pausing and resuming lost or repeated nothing.
    EXPECT_EQ(received + rest.size(), 64ull << 20);
}

// A body that came in one burst, then nothing more: every byte is read in small pieces before
// the receive time-out, whatever the layer and libcurl held of it (below the layer's buffer
// bound, and past it, where the transfer pauses); only then does the silence time out.
TEST(WinHttp, BurstThenSilenceIsReadInSmallPiecesWithoutWaiting) {
    for (const size_t size : {size_t(100000), size_t(700000)}) {
        SCOPED_TRACE(size);
        const std::string body(size, 'z');
        LoopbackServer server([&](ServerConnection& c) {
            c.ReadRequest();
            // Ten bytes are promised that never come, so the response stays open.
            c.Send(
                ResponseHead("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(size + 10)}) +
                body);
            c.Stall();
        });
        Get get;
        // The receive limit is just 400 ms. If a read waited for the network while bytes were
        // already held, it would hit this limit and fail the loop below.
        ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s", 0, 1000, 1000, 1000, 400));
        ASSERT_EQ(get.Run(), 0u);
        // Pieces of 1000 bytes mean at least 100 reads for the small body and 700 for the large
        // one.
        std::string chunk(1000, '\0');
        size_t received = 0;
        while (received < size) {
            DWORD read = 0;
            ASSERT_TRUE(WinHttpReadData(get.request, chunk.data(), DWORD(chunk.size()), &read))
                << "after " << received << " bytes: " << GetLastError();
            // A zero would mean the end of the body and would also keep this loop running for
            // ever.
            ASSERT_GT(read, 0u);
            received += read;
        }
        EXPECT_EQ(received, size);
        DWORD available = 0;
        // Ten promised bytes are still missing, so this must be a time-out. Success with zero
        // available would report a cut-off body as complete.
        EXPECT_FALSE(WinHttpQueryDataAvailable(get.request, &available));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_WINHTTP_TIMEOUT));
    }
}

TEST(WinHttp, ClosingFromAnotherThreadEndsABlockedRead) {
    LoopbackServer server([](ServerConnection& c) {
        c.ReadRequest();
        c.Send(kOkHead);
        c.Stall();
    });
    Get get;
    // With 30 s allowed for receiving, a return soon after the close can only come from the close,
    // not from a time-out.
    ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s", 0, 1000, 1000, 1000, 30000));
    ASSERT_EQ(get.Run(), 0u);
    // Both threads work with this copy of the value, so neither touches the member while the other
    // is running.
    HINTERNET request = get.request;
    std::thread closer([request] {
        // Lets the main thread get into the blocking call first, so that the close meets a read in
        // progress.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        WinHttpCloseHandle(request);
    });
    DWORD available = 0;
    EXPECT_FALSE(WinHttpQueryDataAvailable(request, &available));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WINHTTP_OPERATION_CANCELLED));
    closer.join();
    // The other thread has closed it, so the destructor must not close it a second time.
    get.request = nullptr;
}

TEST(WinHttp, PeerResetNeverRaisesSigpipe) {
    // Default SIGPIPE disposition: a signal raised by a write to a reset peer would end the test.
    struct sigaction old {
    }, dfl{};
    dfl.sa_handler = SIG_DFL;
    // The disposition belongs to the whole process, so the old one is saved here and put back
    // after the rounds.
    sigaction(SIGPIPE, &dfl, &old);
    // Whether the reset arrives before, during or after the client's write depends on timing, so
    // several rounds raise the chance of meeting the critical moment.
    for (int round = 0; round < 5; ++round) {
        LoopbackServer server([](ServerConnection& c) { c.Reset(); });
        Get get;
        ASSERT_TRUE(get.Open(u"127.0.0.1", server.Port(), u"s"));
        const DWORD error = get.Run();
        // Both numbers are right: the reset may hit while the connection is being made or once it
        // stands.
        EXPECT_TRUE(error == ERROR_WINHTTP_CONNECTION_ERROR ||
                    error == ERROR_WINHTTP_CANNOT_CONNECT)
            << error;
    }
    sigaction(SIGPIPE, &old, nullptr);
}

// ---- TLS ----

class WinHttpTls : public ::testing::Test {
  protected:
    // Makes a fresh certificate and starts an openssl server for each test. The order matters: the
    // certificate and the files must exist before the server starts, and the port must be open
    // before a test connects.
    void SetUp() override {
        cert_ = dir_.File("cert.pem");
        key_ = dir_.File("key.pem");
        // Self-signed and valid for the address 127.0.0.1. "-nodes" leaves the key without a
        // passphrase, so the server can start without asking for one.
        const int made = RunProgram(
            {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
             "-nodes", "-keyout", key_, "-out", cert_, "-days", "1", "-subj", "/CN=127.0.0.1",
             "-addext", "subjectAltName=IP:127.0.0.1"},
            30000);
        ASSERT_EQ(made, 0) << "openssl could not make a certificate";
        // With -HTTP, s_server sends a file as it is and adds no header, so the file has to hold
        // the complete response, head included.
        ASSERT_TRUE(WriteFile(dir_.File("stream"), kOkHead + "over tls"));
        ASSERT_TRUE(WriteFile(dir_.File("down"), ResponseHead("HTTP/1.1 302 Found",
                                                              {"Location: " + plain_.Url("plain"),
                                                               "Content-Length: 0"})));
        // The port is chosen first because it has to appear on the server's command line.
        port_ = UnusedPort();
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"openssl", "s_server", "-accept",
                                     "127.0.0.1:" + std::to_string(port_), "-cert", cert_, "-key",
                                     key_, "-HTTP", "-quiet"},
            std::vector<std::string>{}, "", "", dir_.Path());
        // The child opens its port some time after it was started. Without this wait the first
        // connection could be refused.
        ASSERT_TRUE(WaitForListener(port_, 10000));
    }
    // The environment is shared by all tests of the process. Left set, the variable would make a
    // later test trust this certificate.
    void TearDown() override { unsetenv("TS_CA_FILE"); }

    // The first member, so it is destroyed last: the directory outlives the server that works in
    // it.
    TempDir dir_;
    // The unencrypted target of the redirect in "down". It exists before SetUp runs, which needs
    // its URL for that file.
    LoopbackServer plain_{[](ServerConnection& c) {
        c.ReadRequest();
        c.Send(kOkHead + "plain");
        c.Close();
    }};
    std::string cert_, key_;
    uint16_t port_ = 0;
    std::unique_ptr<ChildProcess> server_;
};

TEST_F(WinHttpTls, UntrustedCertificateIsSecureFailure) {
    // The variable could be inherited from the environment the tests were started in.
    unsetenv("TS_CA_FILE");
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", port_, u"stream", WINHTTP_FLAG_SECURE));
    EXPECT_EQ(get.Run(), DWORD(ERROR_WINHTTP_SECURE_FAILURE));
}

TEST_F(WinHttpTls, TrustedCertificateGivesTheResponse) {
    // A self-signed certificate is its own issuer, so naming it as the authority makes it trusted.
    // It must be set before the request is sent.
    setenv("TS_CA_FILE", cert_.c_str(), 1);
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", port_, u"stream", WINHTTP_FLAG_SECURE));
    ASSERT_EQ(get.Run(), 0u);
    DWORD error = 0;
    EXPECT_EQ(get.Body(&error), "over tls");
}

TEST_F(WinHttpTls, RedirectFromHttpsToHttpIsRefused) {
    // The certificate is trusted here so that the handshake succeeds and the redirect is the one
    // thing left to fail.
    setenv("TS_CA_FILE", cert_.c_str(), 1);
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", port_, u"down", WINHTTP_FLAG_SECURE));
    EXPECT_EQ(get.Run(), DWORD(ERROR_WINHTTP_REDIRECT_FAILED));
    EXPECT_TRUE(plain_.Requests().empty());
}

// ---- TLS trust: security flags, the server certificate, the status callback ----

namespace {

// What the status callback saw of one request.
struct Seen {
    // In the order of the calls, repeats included, so a test can tell how often a status was
    // reported.
    std::vector<DWORD> statuses;
    // The causes given with the last secure failure. It stays 0 when none was reported.
    DWORD secureFlags = 0;
    std::string fingerprint;  // of the server certificate, when the callback could get it
    // Makes Record close the request from inside the callback, just before it would be sent.
    bool closeOnSending = false;
};

// "sha256:<hex>" of the request's server certificate; "" when there is none.
std::string ServerFingerprint(HINTERNET request) {
    PCCERT_CONTEXT cert = nullptr;
    // The option returns a pointer to a certificate context, so the size is that of the pointer
    // and not of the certificate.
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size)) return "";
    BYTE hash[32];
    DWORD hashSize = sizeof hash;
    std::string text = "sha256:";
    // If hashing fails, the text stays at the bare "sha256:". That equals neither a full
    // fingerprint nor the "" for a missing certificate, so a comparison still fails.
    if (CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, cert->pbCertEncoded,
                              cert->cbCertEncoded, hash, &hashSize)) {
        static const char kHex[] = "0123456789abcdef";
        for (DWORD i = 0; i < hashSize; ++i) {
            // High half first, so the byte 0xA7 becomes "a7". 32 bytes give 64 digits, 71
            // characters with the prefix.
            text += kHex[hash[i] >> 4];
            text += kHex[hash[i] & 15];
        }
    }
    // The query hands the caller a context of its own, which has to be released here.
    CertFreeCertificateContext(cert);
    return text;
}

// The context is the pointer given as last argument of WinHttpSendRequest. The Seen must outlive
// the request handle, so the tests declare it before the Get whose destructor closes that handle.
void CALLBACK Record(HINTERNET handle, DWORD_PTR context, DWORD status, LPVOID info, DWORD size) {
    auto* seen = reinterpret_cast<Seen*>(context);
    seen->statuses.push_back(status);
    // What info points to depends on the status. It is read as a DWORD of causes for this status
    // alone, and after its size was checked.
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && info && size == sizeof(DWORD))
        seen->secureFlags = *static_cast<DWORD*>(info);
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE ||
        status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST)
        seen->fingerprint = ServerFingerprint(handle);
    // Comes last because the handle is of no use after the close, and the fingerprint above still
    // needs it.
    if (status == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST && seen->closeOnSending)
        WinHttpCloseHandle(handle);
}

struct TrustCase {
    const char* name;
    // Read in two independent parts: a leading "expired" sets the validity, and "issued" anywhere
    // picks the test CA as issuer. Without "issued" the certificate signs itself.
    const char* certificate;  // "self", "issued", "expired-self", "expired-issued"
    const char16_t* host;
    DWORD securityFlags;
    DWORD error;        // of the request: 0 or ERROR_WINHTTP_SECURE_FAILURE
    DWORD secureFlags;  // the causes the callback was given
};

class WinHttpTrust : public ::testing::TestWithParam<TrustCase> {};

}  // namespace

// Runs one request for each kind of certificate and set of flags, and checks three things
// together: the result, the causes given to the callback, and whether a request reached the
// server.
TEST_P(WinHttpTrust, CausesAreNamedAndFlagsAcceptOnlyThem) {
    const TrustCase& c = GetParam();
    TempDir dir;
    TestCertificate ca, server;
    ASSERT_TRUE(MakeCertificate(dir, {.name = "ca", .ca = true}, &ca));
    const std::string kind = c.certificate;
    CertificateSpec spec{.name = "camera", .san = "IP:127.0.0.1"};
    // Searching at position 0 only makes this a test for the prefix.
    spec.expired = kind.rfind("expired", 0) == 0;
    if (kind.find("issued") != std::string::npos) spec.issuer = &ca;
    ASSERT_TRUE(MakeCertificate(dir, spec, &server));
    ASSERT_TRUE(WriteFile(dir.File("stream"), kOkHead + "over tls"));
    TlsCamera camera({.cert = server.cert, .key = server.key, .serve = dir.File("stream")});
    ASSERT_TRUE(camera.Started());
    // The test's CA stands for the system's authorities.
    setenv("TS_CA_FILE", ca.cert.c_str(), 1);

    Seen seen;
    Get get;
    ASSERT_TRUE(get.Open(c.host, camera.Port(), u"stream", WINHTTP_FLAG_SECURE));
    // Compared with the special invalid value because the function returns the previous callback,
    // and null there just means that none was set.
    ASSERT_NE(
        WinHttpSetStatusCallback(get.request, &Record, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0),
        WINHTTP_INVALID_STATUS_CALLBACK);
    DWORD flags = c.securityFlags;
    ASSERT_TRUE(WinHttpSetOption(get.request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    DWORD error = 0;
    // Get::Run cannot be used here since it passes 0 as context, and Record would then write
    // through a null pointer.
    if (!WinHttpSendRequest(get.request, nullptr, 0, nullptr, 0, 0, DWORD_PTR(&seen)) ||
        !WinHttpReceiveResponse(get.request, nullptr))
        error = GetLastError();
    // Taken back before the checks, because a failing ASSERT leaves the function at once and would
    // carry the setting into the next test.
    unsetenv("TS_CA_FILE");

    EXPECT_EQ(error, c.error);
    EXPECT_EQ(seen.secureFlags, c.secureFlags);
    // The certificate is there for the callback either way, and after the call.
    const std::string expected = CertificateFingerprint(server.cert);
    // ServerFingerprint returns "" when there is no certificate, so an empty expectation could
    // match that and hide a failure.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(seen.fingerprint, expected);
    // Asked again after the call, for refused connections as well, so a caller can show the
    // certificate without using a callback.
    EXPECT_EQ(ServerFingerprint(get.request), expected);
    if (c.error == 0) {
        DWORD bodyError = 0;
        EXPECT_EQ(get.Body(&bodyError), "over tls");
        EXPECT_EQ(camera.Requests().size(), 1u);
    } else {
        EXPECT_TRUE(camera.Requests().empty()) << "nothing is sent over a refused connection";
    }
}

constexpr DWORD kSecure = ERROR_WINHTTP_SECURE_FAILURE;
// Flags and causes are paired with care. An expired self-signed certificate with just the
// unknown-CA flag still fails, and both causes are named, the accepted one included. It passes
// once the date flag is added.
INSTANTIATE_TEST_SUITE_P(
    Certificates, WinHttpTrust,
    ::testing::Values(
        TrustCase{"IssuedByTrustedCa", "issued", u"127.0.0.1", 0, 0, 0},
        TrustCase{"SelfSigned", "self", u"127.0.0.1", 0, kSecure,
                  WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA},
        TrustCase{"SelfSignedAcceptedAsUnknownCa", "self", u"127.0.0.1",
                  SECURITY_FLAG_IGNORE_UNKNOWN_CA, 0, 0},
        TrustCase{"OtherHost", "issued", u"localhost", 0, kSecure,
                  WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID},
        TrustCase{"OtherHostAccepted", "issued", u"localhost", SECURITY_FLAG_IGNORE_CERT_CN_INVALID,
                  0, 0},
        TrustCase{"UnknownCaFlagDoesNotAcceptOtherHost", "issued", u"localhost",
                  SECURITY_FLAG_IGNORE_UNKNOWN_CA, kSecure,
                  WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID},
        TrustCase{"Expired", "expired-issued", u"127.0.0.1", 0, kSecure,
                  WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID},
        TrustCase{"ExpiredSelfSignedNamesBothCauses", "expired-self", u"127.0.0.1",
                  SECURITY_FLAG_IGNORE_UNKNOWN_CA, kSecure,
                  WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA |
                      WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID},
        TrustCase{"ExpiredSelfSignedAccepted", "expired-self", u"127.0.0.1",
                  SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WinHttpTrustCallback, ClosingTheRequestWhenSendingKeepsItFromBeingSent) {
    TempDir dir;
    TestCertificate server;
    ASSERT_TRUE(MakeCertificate(dir, {.name = "camera"}, &server));
    ASSERT_TRUE(WriteFile(dir.File("stream"), kOkHead + "over tls"));
    TlsCamera camera({.cert = server.cert, .key = server.key, .serve = dir.File("stream")});
    ASSERT_TRUE(camera.Started());
    Seen seen;
    seen.closeOnSending = true;
    Get get;
    ASSERT_TRUE(get.Open(u"127.0.0.1", camera.Port(), u"stream", WINHTTP_FLAG_SECURE));
    // Subscribes to the sending notification alone, so the list of statuses can be compared
    // exactly below.
    WinHttpSetStatusCallback(get.request, &Record, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
    DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    ASSERT_TRUE(WinHttpSetOption(get.request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
    // The close happens inside this very call, so the call itself has to notice it and come back
    // as cancelled.
    EXPECT_FALSE(WinHttpSendRequest(get.request, nullptr, 0, nullptr, 0, 0, DWORD_PTR(&seen)));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_WINHTTP_OPERATION_CANCELLED));
    get.request = nullptr;  // closed by the callback
    EXPECT_EQ(seen.statuses, std::vector<DWORD>{WINHTTP_CALLBACK_STATUS_SENDING_REQUEST});
    // The certificate was already readable in the callback although nothing had been sent. A
    // callback can thus judge the server before the request, with its credentials, goes out.
    EXPECT_EQ(seen.fingerprint, CertificateFingerprint(server.cert));
    // Give the server a moment to log anything that did arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(camera.Requests().empty());
}

TEST(WinHttpTrustCallback, HttpRedirectToHttpsIsVerifiedAndCheckedAgain) {
    TempDir dir;
    TestCertificate server;
    ASSERT_TRUE(MakeCertificate(dir, {.name = "camera"}, &server));
    ASSERT_TRUE(WriteFile(dir.File("stream"), kOkHead + "over tls"));
    // Started before the plain server, whose redirect needs this one's port.
    TlsCamera secure({.cert = server.cert, .key = server.key, .serve = dir.File("stream")});
    TlsCamera plain({.redirect = "https://127.0.0.1:" + std::to_string(secure.Port())});
    ASSERT_TRUE(secure.Started() && plain.Started());

    {  // Untrusted: the redirect's handshake fails with its cause.
        Seen seen;
        Get get;
        ASSERT_TRUE(get.Open(u"127.0.0.1", plain.Port(), u"stream"));
        WinHttpSetStatusCallback(get.request, &Record, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0);
        // Sending succeeds since the first hop is plain HTTP. The redirect is followed while
        // waiting for the response, so the certificate error appears there.
        ASSERT_TRUE(WinHttpSendRequest(get.request, nullptr, 0, nullptr, 0, 0, DWORD_PTR(&seen)));
        EXPECT_FALSE(WinHttpReceiveResponse(get.request, nullptr));
        EXPECT_EQ(GetLastError(), DWORD(ERROR_WINHTTP_SECURE_FAILURE));
        EXPECT_EQ(seen.secureFlags, WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA);
    }
    {  // Accepted by the flags: the callback sees the plain request and then the TLS one.
        Seen seen;
        Get get;
        ASSERT_TRUE(get.Open(u"127.0.0.1", plain.Port(), u"stream"));
        WinHttpSetStatusCallback(get.request, &Record, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0);
        DWORD flags = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        ASSERT_TRUE(
            WinHttpSetOption(get.request, WINHTTP_OPTION_SECURITY_FLAGS, &flags, sizeof flags));
        ASSERT_TRUE(WinHttpSendRequest(get.request, nullptr, 0, nullptr, 0, 0, DWORD_PTR(&seen)));
        ASSERT_TRUE(WinHttpReceiveResponse(get.request, nullptr)) << GetLastError();
        // One notification for each hop, so a callback that checks certificates is asked again
        // after the redirect.
        EXPECT_EQ(seen.statuses.size(), 2u);
        // The plain hop had no certificate and stored "". The second call replaced it with the TLS
        // server's fingerprint.
        EXPECT_EQ(seen.fingerprint, CertificateFingerprint(server.cert));
        WCHAR url[256] = {};
        // In bytes, not characters: 256 units of two bytes are 512.
        DWORD size = sizeof url;
        ASSERT_TRUE(WinHttpQueryOption(get.request, WINHTTP_OPTION_URL, url, &size));
        // The option gives the address finally reached and not the one opened, which was on the
        // plain server.
        EXPECT_EQ(TsUtf16ToUtf8(url), secure.Url("/stream"));
        DWORD secureFlags = 0;
        // The same variable held the size of the URL and has to be set anew for the smaller value.
        size = sizeof secureFlags;
        ASSERT_TRUE(
            WinHttpQueryOption(get.request, WINHTTP_OPTION_SECURITY_FLAGS, &secureFlags, &size));
        // The request was opened without WINHTTP_FLAG_SECURE, so this bit describes the connection
        // after the redirect. The mask leaves out other bits, such as the ignore flag set above.
        EXPECT_EQ(secureFlags & SECURITY_FLAG_SECURE, SECURITY_FLAG_SECURE);
    }
}
