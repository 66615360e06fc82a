// CameraEndpoint: a camera URL and stream path parsed once into the parts the HTTP calls take,
// and which endpoints name the same camera.
#include <gtest/gtest.h>
#include <tscamera/camera_endpoint.h>

#include <string>

namespace {

struct ParseCase {
    const char16_t* url;
    DWORD error;  // 0: parsed
    INTERNET_SCHEME scheme;
    const char16_t* host;
    INTERNET_PORT port;
};

// The URL's own path, query and login never reach a part: the request target is the stream
// path, and the host is only the host.
TEST(CameraEndpoint, ParsesSchemeHostAndPortAndTakesTheStreamPathAsTarget) {
    const ParseCase cases[] = {
        {u"http://127.0.0.1:8080/", 0, INTERNET_SCHEME_HTTP, u"127.0.0.1", 8080},
        {u"http://camera", 0, INTERNET_SCHEME_HTTP, u"camera", 80},
        {u"HTTPS://Camera.Local/x?y=1", 0, INTERNET_SCHEME_HTTPS, u"Camera.Local", 443},
        {u"http://admin:secret@127.0.0.1:81/cgi?a=b", 0, INTERNET_SCHEME_HTTP, u"127.0.0.1", 81},
        {u"http://[::1]:8554/", 0, INTERNET_SCHEME_HTTP, u"::1", 8554},
        {u"", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, u"", 0},
        {u"rtsp://127.0.0.1/", ERROR_WINHTTP_UNRECOGNIZED_SCHEME, 0, u"", 0},
        {u"http:127.0.0.1", ERROR_WINHTTP_INVALID_URL, 0, u"", 0},
        {u"http://:80/", ERROR_WINHTTP_INVALID_URL, 0, u"", 0},
        {u"http://127.0.0.1:99999/", ERROR_WINHTTP_INVALID_URL, 0, u"", 0},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url)));
        const CameraEndpoint e = CameraEndpoint::Parse(c.url, u"MJPEG.CGI?res=hd");
        EXPECT_EQ(e.dwParseError, c.error);
        EXPECT_EQ(e.IsValid(), c.error == 0);
        EXPECT_EQ(e.nScheme, c.scheme);
        EXPECT_EQ(e.strHost, c.host);
        EXPECT_EQ(e.nPort, c.port);
        EXPECT_EQ(e.IsSecure(), c.scheme == INTERNET_SCHEME_HTTPS);
        EXPECT_EQ(e.strTarget, u"MJPEG.CGI?res=hd") << "kept even when the URL fails";
    }
    // Null strings are empty ones; an endpoint not made by Parse names no camera.
    const CameraEndpoint none = CameraEndpoint::Parse(nullptr, nullptr);
    EXPECT_EQ(none.dwParseError, DWORD(ERROR_WINHTTP_UNRECOGNIZED_SCHEME));
    EXPECT_EQ(none.strTarget, u"");
    EXPECT_FALSE(CameraEndpoint{}.IsValid());
    // A host longer than a DNS name is refused, not cut.
    const std::u16string longHost = u"http://" + std::u16string(300, u'a') + u"/";
    EXPECT_EQ(CameraEndpoint::Parse(longHost.c_str(), u"").dwParseError,
              DWORD(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CameraEndpoint, SameCameraIsSchemeHostWithoutCaseAndPort) {
    const CameraEndpoint camera = CameraEndpoint::Parse(u"http://Cam.Local:8080/a", u"x.cgi");
    struct Case {
        const char16_t* url;
        bool same;
    } cases[] = {
        {u"http://cam.local:8080/", true},
        {u"HTTP://CAM.LOCAL:8080/other?q", true},
        {u"http://user:pw@cam.local:8080", true},
        {u"http://cam.local:8081/", false},
        {u"https://cam.local:8080/", false},
        {u"http://cam2.local:8080/", false},
        {u"cam.local:8080", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.url, c.url + std::char_traits<char16_t>::length(c.url)));
        const CameraEndpoint other = CameraEndpoint::Parse(c.url, u"other.cgi");
        EXPECT_EQ(camera.SameCamera(other), c.same);
        EXPECT_EQ(other.SameCamera(camera), c.same);
    }
    const CameraEndpoint bad = CameraEndpoint::Parse(u"", u"");
    EXPECT_FALSE(bad.SameCamera(bad)) << "a URL that does not parse names no camera";
}

}  // namespace
