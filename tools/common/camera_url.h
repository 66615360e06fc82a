// Camera URLs as users paste them: scheme, host and port for the camera filter's base URL, the
// request target from the URL's own path, credentials from its user:password@ part, and the
// URL without credentials for printing.
#pragma once

#include <tessaro/mjpg_filter.h>

#include <cstddef>
#include <string>

namespace tstool {

struct CameraUrl {
    std::string baseUrl;     // "http[s]://HOST:PORT/": what the camera filter takes as its URL
    std::string streamPath;  // the request target, sent as it stands ("video.cgi?res=vga")
    std::string shown;       // the whole URL tried, without user:password@, for printing
    bool hasUserinfo = false;
    std::string user;      // percent-decoded, from user:password@
    std::string password;  // percent-decoded; the caller wipes it (process_hardening.h)
};

// What the camera filter's fixed settings fields take, in UTF-16 units without the terminator.
constexpr size_t kFilterUrlUnits = TS_CAMERA_URL_CAPACITY - 1;
constexpr size_t kFilterFieldUnits = TS_CAMERA_FIELD_CAPACITY - 1;

// Splits text (an http:// or https:// URL; "host:port/" without a scheme is taken as http). The
// URL is requested as it stands, "/" included: "http://cam/" asks for "/". Only a streamPath the
// user gave ("" for none) is appended, and only to a URL whose path ends in '/' and that has no
// query ("http://cam/" and "video.cgi" ask for "/video.cgi"); a URL naming a path of its own
// keeps it. False with *error set when text is not a usable camera URL (also when a part does
// not fit the camera filter's fields).
bool ParseCameraUrl(const std::string& text, const std::string& streamPath, CameraUrl* url,
                    std::string* error);

// text with any user:password@ removed; text itself when it does not parse as a URL, less
// everything up to its last '@' before the path.
std::string UrlWithoutUserinfo(const std::string& text);

}  // namespace tstool
