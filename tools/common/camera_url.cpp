// Camera URLs as users paste them, split with libcurl's URL API.
#include "camera_url.h"

#include <curl/curl.h>

#include <memory>

#include "process_hardening.h"

namespace tstool {
namespace {

// UTF-16 units of UTF-8 text: one per character, two for those beyond the BMP.
size_t Utf16Units(const std::string& text) {
    size_t units = 0;
    for (const unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++units;  // a lead byte or ASCII starts a character
        if ((c & 0xF8) == 0xF0) ++units;  // four bytes: a surrogate pair
    }
    return units;
}

struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// One part of the URL; "" when it is absent.
std::string Part(CURLU* u, CURLUPart part, unsigned flags = 0) {
    char* value = nullptr;
    if (curl_url_get(u, part, &value, flags) != CURLUE_OK || !value) return {};
    std::string text = value;
    curl_free(value);
    return text;
}

bool Has(CURLU* u, CURLUPart part) {
    char* value = nullptr;
    const bool present = curl_url_get(u, part, &value, 0) == CURLUE_OK && value;
    curl_free(value);
    return present;
}

}  // namespace

bool ParseCameraUrl(const std::string& text, const std::string& streamPath, CameraUrl* url,
                    std::string* error) {
    *url = CameraUrl{};
    UrlHandle u(curl_url());
    if (!u) {
        *error = "out of memory";
        return false;
    }
    // "host:port/" is taken as http, as curl does; libcurl alone would read "host:" as a scheme.
    const std::string full = text.find("://") == std::string::npos ? "http://" + text : text;
    const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, full.c_str(), 0);
    if (rc != CURLUE_OK) {
        *error = std::string("not a URL (") + curl_url_strerror(rc) + ")";
        return false;
    }
    const std::string scheme = Part(u.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") {
        *error = "only http:// and https:// camera URLs are supported, not " + scheme + "://";
        return false;
    }
    const std::string host = Part(u.get(), CURLUPART_HOST);
    if (host.empty()) {
        *error = "the URL names no host";
        return false;
    }
    const std::string port = Part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    url->baseUrl = scheme + "://" + host + ":" + port + "/";

    url->hasUserinfo = Has(u.get(), CURLUPART_USER) || Has(u.get(), CURLUPART_PASSWORD);
    if (url->hasUserinfo) {
        url->user = Part(u.get(), CURLUPART_USER, CURLU_URLDECODE);
        url->password = Part(u.get(), CURLUPART_PASSWORD, CURLU_URLDECODE);
    }
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);

    std::string path = Part(u.get(), CURLUPART_PATH);
    const bool hasQuery = Has(u.get(), CURLUPART_QUERY);
    if (path.empty()) path = "/";
    std::string tail = streamPath;
    while (!tail.empty() && tail[0] == '/') tail.erase(0, 1);
    if (!hasQuery && path.back() == '/' && !tail.empty()) {
        // A folder URL with a stream path given: "http://cam/" and "video.cgi" ask for
        // "/video.cgi". Without one the folder itself is asked for.
        path += tail;
        curl_url_set(u.get(), CURLUPART_PATH, path.c_str(), 0);
    }
    url->streamPath = path;
    if (hasQuery) url->streamPath += "?" + Part(u.get(), CURLUPART_QUERY);
    url->shown = Part(u.get(), CURLUPART_URL);
    if (url->shown.empty()) url->shown = url->baseUrl;
    // The camera filter keeps each part in a fixed field of UTF-16 units, its terminator
    // included (TS_CAMERA_URL_CAPACITY, TS_CAMERA_FIELD_CAPACITY): a URL whose parts do not fit
    // cannot be asked for as given.
    struct Field {
        const std::string& value;
        size_t most;
        const char* what;
    };
    for (const Field& f : {Field{url->baseUrl, kFilterUrlUnits, "scheme, host and port"},
                           Field{url->streamPath, kFilterFieldUnits, "path and query"},
                           Field{url->user, kFilterFieldUnits, "user name"},
                           Field{url->password, kFilterFieldUnits, "password"}}) {
        if (const size_t units = Utf16Units(f.value); units > f.most) {
            *error = std::string("its ") + f.what + " are " + std::to_string(units) +
                     " characters long; the camera filter takes at most " + std::to_string(f.most);
            return false;
        }
    }
    return true;
}

std::string UrlWithoutUserinfo(const std::string& text) {
    CameraUrl url;
    std::string error;
    // The stream path does not matter here: only the printed form is wanted.
    if (ParseCameraUrl(text, "", &url, &error)) {
        Wipe(url.password);
        return url.shown;
    }
    const size_t start = text.find("://");
    const size_t hostStart = start == std::string::npos ? 0 : start + 3;
    const size_t pathStart = text.find('/', hostStart);
    const size_t at = text.rfind('@', pathStart == std::string::npos ? text.npos : pathStart);
    if (at == std::string::npos || at < hostStart) return text;
    return text.substr(0, hostStart) + text.substr(at + 1);
}

}  // namespace tstool
