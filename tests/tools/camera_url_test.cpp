// Camera URLs as users paste them: what the camera filter gets, what is printed, the credentials.
#include "camera_url.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    std::string text;
    std::string baseUrl, streamPath, shown, user, password;
    bool hasUserinfo;
};

TEST(CameraUrl, SplitsAsPasted) {
    const UrlCase cases[] = {
        {"http://cam:8080/", "http://cam:8080/", "/MJPEG.CGI", "http://cam:8080/MJPEG.CGI", "", "",
         false},
        {"cam:8080/", "http://cam:8080/", "/MJPEG.CGI", "http://cam:8080/MJPEG.CGI", "", "", false},
        {"http://cam", "http://cam:80/", "/MJPEG.CGI", "http://cam/MJPEG.CGI", "", "", false},
        {"http://cam/video.cgi?res=vga#top", "http://cam:80/", "/video.cgi?res=vga",
         "http://cam/video.cgi?res=vga", "", "", false},
        {"http://cam/?action=stream", "http://cam:80/", "/?action=stream",
         "http://cam/?action=stream", "", "", false},
        {"http://cam/axis/", "http://cam:80/", "/axis/MJPEG.CGI", "http://cam/axis/MJPEG.CGI", "",
         "", false},
        {"http://[::1]:81/v", "http://[::1]:81/", "/v", "http://[::1]:81/v", "", "", false},
        {"http://ad%6Din:p%40ss%3A1@cam:81/v", "http://cam:81/", "/v", "http://cam:81/v", "admin",
         "p@ss:1", true},
        {"http://admin@cam/v", "http://cam:80/", "/v", "http://cam/v", "admin", "", true},
        {"https://cam/v", "https://cam:443/", "/v", "https://cam/v", "", "", false},
        {"https://cam:8443/v", "https://cam:8443/", "/v", "https://cam:8443/v", "", "", false},
    };
    for (const UrlCase& c : cases) {
        tstool::CameraUrl url;
        std::string error;
        ASSERT_TRUE(tstool::ParseCameraUrl(c.text, "MJPEG.CGI", &url, &error)) << c.text << error;
        EXPECT_EQ(url.baseUrl, c.baseUrl) << c.text;
        EXPECT_EQ(url.streamPath, c.streamPath) << c.text;
        EXPECT_EQ(url.shown, c.shown) << c.text;
        EXPECT_EQ(url.hasUserinfo, c.hasUserinfo) << c.text;
        EXPECT_EQ(url.user, c.user) << c.text;
        EXPECT_EQ(url.password, c.password) << c.text;
    }
    // The stream path is appended without doubling the slash; an empty one asks for the folder.
    tstool::CameraUrl url;
    std::string error;
    ASSERT_TRUE(tstool::ParseCameraUrl("http://cam/", "/live/s.cgi", &url, &error));
    EXPECT_EQ(url.streamPath, "/live/s.cgi");
    ASSERT_TRUE(tstool::ParseCameraUrl("http://cam/", "", &url, &error));
    EXPECT_EQ(url.streamPath, "/");
}

TEST(CameraUrl, RefusesWhatIsNoCameraUrl) {
    // The last two do not fit the camera filter's fields (255 characters of path and query, of
    // password).
    for (const std::string& text :
         {std::string("not a url"), std::string(), std::string("http://"),
          std::string("ftp://cam/"), std::string("http://cam:99999/"), std::string("rtsp://cam/"),
          "http://cam/v.cgi?token=" + std::string(250, 'a'),
          "http://u:" + std::string(256, 'p') + "@cam/"}) {
        tstool::CameraUrl url;
        std::string error;
        EXPECT_FALSE(tstool::ParseCameraUrl(text, "MJPEG.CGI", &url, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    // Up to the limit the URL is taken; the message names the part and the limit.
    tstool::CameraUrl url;
    std::string error;
    EXPECT_TRUE(tstool::ParseCameraUrl("http://cam/" + std::string(254, 'v'), "", &url, &error));
    EXPECT_FALSE(tstool::ParseCameraUrl("http://cam/" + std::string(255, 'v'), "", &url, &error));
    EXPECT_EQ(error,
              "its path and query are 256 characters long; the camera filter takes at most 255");
}

TEST(CameraUrl, PrintedFormHasNoCredentials) {
    struct Case {
        std::string text, printed;
    };
    for (const Case& c : {Case{"http://u:secret@cam:81/v?x=1", "http://cam:81/v?x=1"},
                          Case{"http://u:secret@cam/", "http://cam/"},
                          // Not a URL the tools accept, but printed in an error all the same.
                          Case{"ftp://u:secret@cam/x", "ftp://cam/x"},
                          Case{"rtsp://u:secret@cam:99999/x", "rtsp://cam:99999/x"},
                          Case{"not a url", "not a url"}})
        EXPECT_EQ(tstool::UrlWithoutUserinfo(c.text), c.printed) << c.text;
}

}  // namespace
