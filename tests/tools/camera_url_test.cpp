// Camera URLs as users paste them: what the camera filter gets, what is printed, the credentials.
#include "camera_url.h"

#include <gtest/gtest.h>

namespace {

struct UrlCase {
    std::string text, streamPath;  // as pasted, and the --stream-path given ("" none)
    std::string baseUrl, requested, shown, user, password;
    bool hasUserinfo;
};

TEST(CameraUrl, SplitsAsPasted) {
    const UrlCase cases[] = {
        // Requested as it stands, "/" included.
        {"http://cam:8080/", "", "http://cam:8080/", "/", "http://cam:8080/", "", "", false},
        {"cam:8080/", "", "http://cam:8080/", "/", "http://cam:8080/", "", "", false},
        {"http://cam", "", "http://cam:80/", "/", "http://cam/", "", "", false},
        {"http://cam/axis/", "", "http://cam:80/", "/axis/", "http://cam/axis/", "", "", false},
        {"http://cam/video.cgi?res=vga#top", "", "http://cam:80/", "/video.cgi?res=vga",
         "http://cam/video.cgi?res=vga", "", "", false},
        {"http://cam/?action=stream", "", "http://cam:80/", "/?action=stream",
         "http://cam/?action=stream", "", "", false},
        {"http://[::1]:81/v", "", "http://[::1]:81/", "/v", "http://[::1]:81/v", "", "", false},
        {"http://ad%6Din:p%40ss%3A1@cam:81/v", "", "http://cam:81/", "/v", "http://cam:81/v",
         "admin", "p@ss:1", true},
        {"http://admin@cam/v", "", "http://cam:80/", "/v", "http://cam/v", "admin", "", true},
        {"https://cam/v", "", "https://cam:443/", "/v", "https://cam/v", "", "", false},
        {"https://cam:8443/v", "", "https://cam:8443/", "/v", "https://cam:8443/v", "", "", false},
        // A stream path given goes after a folder URL, without doubling the slash...
        {"http://cam/", "MJPEG.CGI", "http://cam:80/", "/MJPEG.CGI", "http://cam/MJPEG.CGI", "", "",
         false},
        {"http://cam", "/live/s.cgi", "http://cam:80/", "/live/s.cgi", "http://cam/live/s.cgi", "",
         "", false},
        {"http://cam/axis/", "MJPEG.CGI", "http://cam:80/", "/axis/MJPEG.CGI",
         "http://cam/axis/MJPEG.CGI", "", "", false},
        // ...and "/" asks for the folder; a URL with a path or query of its own keeps it.
        {"http://cam/", "/", "http://cam:80/", "/", "http://cam/", "", "", false},
        {"http://cam/v.cgi", "MJPEG.CGI", "http://cam:80/", "/v.cgi", "http://cam/v.cgi", "", "",
         false},
        {"http://cam/?action=stream", "MJPEG.CGI", "http://cam:80/", "/?action=stream",
         "http://cam/?action=stream", "", "", false},
    };
    for (const UrlCase& c : cases) {
        const std::string name = c.text + " + '" + c.streamPath + "'";
        tstool::CameraUrl url;
        std::string error;
        ASSERT_TRUE(tstool::ParseCameraUrl(c.text, c.streamPath, &url, &error)) << name << error;
        EXPECT_EQ(url.baseUrl, c.baseUrl) << name;
        EXPECT_EQ(url.streamPath, c.requested) << name;
        EXPECT_EQ(url.shown, c.shown) << name;
        EXPECT_EQ(url.hasUserinfo, c.hasUserinfo) << name;
        EXPECT_EQ(url.user, c.user) << name;
        EXPECT_EQ(url.password, c.password) << name;
    }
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
        EXPECT_FALSE(tstool::ParseCameraUrl(text, "", &url, &error)) << text;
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
