// HttpService: metrics, health, snapshots and live view over libmicrohttpd.
#include "http_service.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "metrics_text.h"

namespace {

// Answers GET and HEAD requests from the model's camera statuses and frame stores. A request goes
// from the library's handler to Handle, which checks the method and then the login, and on to
// Answer, which picks the reply by URL. Complete pages leave through Queue, while the library
// pulls a live stream piece by piece through Stream::Read. stopping_ ties the threads together:
// Stop sets it, wakes the waiting Jpeg calls and then stops the daemon, so the connection threads
// can finish.
constexpr char kBoundary[] = "tsrecordframe";
constexpr unsigned kConnectionLimit = 64;
constexpr unsigned kConnectionsPerAddress = 16;
constexpr unsigned kIdleSeconds = 30;

// The page: the cameras with their state and live view; the state is refreshed from
// status.json by live.js. Relative links, so the page also works behind a path prefix.
constexpr char kPageHead[] = R"(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>tsrecord</title>
<style>
body{font-family:sans-serif;margin:1em;background:#f4f4f4}
.camera{display:inline-block;margin:0 1em 1em 0;padding:.5em;background:#fff;border:1px solid #ccc}
.camera img{display:block;width:320px;height:240px;background:#222}
.state{font-size:90%;color:#444}
.state.bad{color:#b00}
</style>
<script src="live.js" defer></script>
</head><body>
<h1>tsrecord</h1>
)";

constexpr char kScript[] = R"(// Refreshes each camera's state from status.json every two seconds.
"use strict";
async function refresh() {
  try {
    const reply = await fetch("status.json", {cache: "no-store"});
    const cameras = await reply.json();
    for (const c of cameras) {
      const box = document.querySelector('[data-camera="' + CSS.escape(c.name) + '"] .state');
      if (!box) continue;
      box.textContent = c.detail + " \u00b7 " + c.frames_written + " frames";
      box.classList.toggle("bad", !c.healthy);
    }
  } catch (e) {}
}
refresh();
setInterval(refresh, 2000);
)";

// Covers both quote characters as well, so the result fits element text and quoted attributes
// alike: a<"b" becomes a&lt;&quot;b&quot;.
std::string Html(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Works byte by byte, so a multibyte character becomes several escapes. A slash is encoded too,
// which keeps a name within one path segment: "Gate 1/A" becomes "Gate%201%2FA". The unsigned char
// matters, as std::isalnum and the hex index need a value that is not negative.
std::string PercentEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string Page(const std::vector<CameraStatus>& cameras) {
    std::string page = kPageHead;
    if (cameras.empty()) page += "<p>No camera is recording.</p>\n";
    for (const CameraStatus& c : cameras) {
        // The name is percent-encoded for the link but HTML-escaped for the attribute and the
        // text; the two are not interchangeable.
        const std::string link = "cameras/" + PercentEncode(c.name) + "/";
        page += "<div class=\"camera\" data-camera=\"" + Html(c.name) + "\"><h2>" + Html(c.name) +
                "</h2><a href=\"" + link + "snapshot.jpg\"><img src=\"" + link + "stream\" alt=\"" +
                Html(c.name) + "\"></a><div class=\"state" + (c.healthy ? "" : " bad") + "\">" +
                Html(c.detail) + "</div></div>\n";
    }
    return page + "</body></html>\n";
}

// The page's script reads name, detail, healthy and frames_written, so renaming one of these keys
// means changing kScript as well.
std::string StatusJson(const std::vector<CameraStatus>& cameras) {
    nlohmann::json list = nlohmann::json::array();
    for (const CameraStatus& c : cameras)
        list.push_back({{"name", c.name},
                        {"state", c.state},
                        {"detail", c.detail},
                        {"healthy", c.healthy},
                        {"problem", c.problem},
                        {"camera_pictures", c.cameraPictures},
                        {"frames_written", c.framesWritten},
                        {"dropped", c.dropped},
                        {"skipped", c.skipped},
                        {"reconnections", c.reconnections},
                        {"bytes_written", c.bytesWritten},
                        {"write_errors", c.writeErrors},
                        {"last_picture_age", c.lastPictureAge},
                        {"segment", c.segment}});
    return list.dump() + "\n";
}

// The library copies body, so callers may pass a temporary; the const_cast only satisfies the C
// signature. MHD_destroy_response gives up this function's reference, while a queued response
// keeps its own until it is sent.
MHD_Result Queue(MHD_Connection* connection, unsigned status, const std::string& body,
                 const char* type, bool noStore = false) {
    MHD_Response* response = MHD_create_response_from_buffer(
        body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response) return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (noStore) MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result result = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return result;
}

// Differences are gathered over the whole of a instead of returning at the first one, so the time
// does not tell where the strings part. The size check sets diff beforehand because the loop alone
// would miss a longer b: "ab" against "abc" shows no difference in its two rounds.
bool ConstantTimeEqual(const std::string& a, const std::string& b) {
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    for (size_t i = 0; i < a.size(); ++i) diff |= uint8_t(a[i]) ^ uint8_t(i < b.size() ? b[i] : 0);
    return diff == 0;
}

}  // namespace

bool ParseHttpAddress(const std::string& text, HttpAddress* out, std::string* error) {
    std::string host = "127.0.0.1", port = text;
    // The bracket form is tried first because an IPv6 address has colons of its own. For
    // "[::1]:8080" the "]:" is at 4, so host is the three characters from 1, "::1", and port
    // starts at 6.
    if (!text.empty() && text[0] == '[') {
        const size_t close = text.find("]:");
        if (close == std::string::npos) {
            *error = "'" + text + "' is not [ADDRESS]:PORT";
            return false;
        }
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    char* end = nullptr;
    const long number = std::strtol(port.c_str(), &end, 10);
    // An empty port needs its own test: strtol gives 0 for it with *end at the terminator, which
    // would pass as port 0. The *end test refuses trailing text such as "80x".
    if (port.empty() || *end || number < 0 || number > 65535 || host.empty()) {
        *error = "'" + text + "' is not PORT, ADDRESS:PORT or [ADDRESS]:PORT";
        return false;
    }
    *out = HttpAddress{};
    out->shown = text;
    // Both pointers view the same zeroed storage; the branch that parses the host decides which
    // layout is filled in and what length says.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out->address);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&out->address);
    if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(uint16_t(number));
        out->length = sizeof(sockaddr_in);
        out->loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    } else if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(uint16_t(number));
        out->length = sizeof(sockaddr_in6);
        out->loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    } else {
        *error = "'" + host + "' is not a numeric IPv4 or IPv6 address";
        return false;
    }
    return true;
}

// A live stream: one multipart part per new frame.
struct HttpService::Stream {
    // Neither pointer is owned; both objects must outlive the stream.
    HttpService* service;
    FrameStore* store;
    uint64_t generation = 0;
    std::string jpeg;     // the last picture sent
    std::string pending;  // the part being sent
    size_t offset = 0;

    // Pairs with the StartWatching that Answer calls before it creates the stream.
    ~Stream() { store->StopWatching(); }

    // The library calls this for the next bytes of the reply. It hands out pending in pieces and
    // builds a new part once that is used up: with max at 65536, a part of 150000 bytes goes out
    // as 65536, 65536 and 18928. The library's position argument is not needed, since offset keeps
    // the place.
    static ssize_t Read(void* self, uint64_t, char* buffer, size_t max) {
        auto* s = static_cast<Stream*>(self);
        while (s->offset >= s->pending.size()) {
            if (s->service->stopping_) return MHD_CONTENT_READER_END_OF_STREAM;
            std::string next;
            // Passing the last generation asks for a newer frame. On false, generation and jpeg
            // stay as they were, so the previous picture can be sent again.
            if (s->store->Jpeg(s->generation, std::chrono::seconds(1), s->service->stopping_, &next,
                               &s->generation))
                s->jpeg = std::move(next);
            else if (s->service->stopping_ || s->store->Closed())
                return MHD_CONTENT_READER_END_OF_STREAM;
            else if (s->jpeg.empty())
                continue;  // no picture yet: wait on
            // The newest picture, again when none came for a second: a gone viewer is noticed.
            s->pending = std::string("--") + kBoundary +
                         "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                         std::to_string(s->jpeg.size()) + "\r\n\r\n" + s->jpeg + "\r\n";
            s->offset = 0;
        }
        // The loop ends only with bytes left in pending, so n is above zero whenever max is.
        const size_t n = std::min(max, s->pending.size() - s->offset);
        std::memcpy(buffer, s->pending.data() + s->offset, n);
        s->offset += n;
        return ssize_t(n);
    }
    static void Free(void* self) { delete static_cast<Stream*>(self); }
};

// While the daemon runs, another call returns true and ignores the new address and access; call
// Stop first to change them.
bool HttpService::Start(const HttpAddress& address, HttpAccess access, std::string* error) {
    if (daemon_) return true;
    if (!address.loopback && access.user.empty()) {
        *error = address.shown +
                 ": beyond loopback the HTTP service needs a login (--http-user and "
                 "--http-password-env)";
        return false;
    }
    // Set before the daemon starts, because requests may read both from other threads as soon as
    // it listens. Clearing stopping_ lets the service start again after Stop.
    access_ = std::move(access);
    stopping_ = false;
    // Each connection has its own thread because Jpeg blocks: a stream waiting for a frame must
    // not hold up the other requests.
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD;
    if (address.address.ss_family == AF_INET6) flags |= MHD_USE_IPv6;
    auto handler = [](void* self, MHD_Connection* connection, const char* url, const char* method,
                      const char*, const char*, size_t* uploadSize, void**) -> MHD_Result {
        if (*uploadSize) return MHD_NO;  // no request has a body
        return Handle(self, connection, url, method) ? MHD_YES : MHD_NO;
    };
    // The port argument is 0 because MHD_OPTION_SOCK_ADDR carries both address and port. Passing
    // this makes it the handler's self.
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, 0, nullptr, nullptr, handler, this, MHD_OPTION_SOCK_ADDR, &address.address,
        MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
        kConnectionsPerAddress, MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_END);
    if (!daemon) {
        *error = "cannot listen on " + address.shown + " (" + std::strerror(errno) + ")";
        return false;
    }
    daemon_ = daemon;
    // Asks the library for the port really bound, which differs from the requested one when that
    // was 0.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info ? info->port : 0;
    return true;
}

// The flag is set before the wake, so a woken Jpeg call sees it and returns; a call that misses
// the wake looks again within 200 ms. MHD_stop_daemon waits for the connection threads, so no
// request uses the model after it returns.
void HttpService::Stop() {
    if (!daemon_) return;
    stopping_ = true;
    for (const CameraStatus& c : model_.Cameras())
        if (FrameStore* store = model_.Frames(c.name)) store->WakeAll();
    MHD_stop_daemon(static_cast<MHD_Daemon*>(daemon_));
    daemon_ = nullptr;
    port_ = 0;
}

// Without a configured user every request passes. Otherwise a request lacking credentials yields
// null strings and is refused. The library allocates both strings for this call, so they are
// released here with MHD_free whatever the result.
bool HttpService::Authorized(void* connection) {
    if (access_.user.empty()) return true;
    char* password = nullptr;
    char* user =
        MHD_basic_auth_get_username_password(static_cast<MHD_Connection*>(connection), &password);
    const bool ok = user && password && ConstantTimeEqual(user, access_.user) &&
                    ConstantTimeEqual(password, access_.password);
    if (password) {
        std::memset(password, 0, std::strlen(password));
        MHD_free(password);
    }
    if (user) MHD_free(user);
    return ok;
}

// Returns nonzero once a reply is queued; on 0 the handler returns MHD_NO and the library closes
// the connection. The method is checked before the login, so a POST gets 405 even without
// credentials.
int HttpService::Handle(void* self, void* connection, const char* url, const char* method) {
    auto* service = static_cast<HttpService*>(self);
    auto* c = static_cast<MHD_Connection*>(connection);
    const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
    if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0) {
        MHD_Response* response =
            MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
        const MHD_Result r = MHD_queue_response(c, MHD_HTTP_METHOD_NOT_ALLOWED, response);
        MHD_destroy_response(response);
        return r == MHD_YES;
    }
    if (!service->Authorized(connection)) {
        const std::string body = "login required\n";
        MHD_Response* response = MHD_create_response_from_buffer(
            body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
        const MHD_Result r = MHD_queue_basic_auth_fail_response(c, "tsrecord", response);
        MHD_destroy_response(response);
        return r == MHD_YES;
    }
    return service->Answer(connection, url, head);
}

// Fixed URLs are compared first, then the form /cameras/NAME/WHAT; an unknown path, camera or last
// part falls through to the 404 at the end.
int HttpService::Answer(void* connection, const std::string& url, bool head) {
    auto* c = static_cast<MHD_Connection*>(connection);
    (void)head;  // the library leaves the body out of a HEAD answer itself
    if (url == "/")
        return Queue(c, MHD_HTTP_OK, Page(model_.Cameras()), "text/html; charset=utf-8");
    if (url == "/live.js") return Queue(c, MHD_HTTP_OK, kScript, "text/javascript; charset=utf-8");
    if (url == "/status.json")
        return Queue(c, MHD_HTTP_OK, StatusJson(model_.Cameras()), "application/json", true);
    if (url == "/metrics")
        return Queue(c, MHD_HTTP_OK, MetricsText(model_.Cameras()),
                     "text/plain; version=0.0.4; charset=utf-8", true);
    if (url == "/healthz") {
        // Empty text stands for healthy, so a service with no cameras answers "ok" too. Otherwise
        // the 503 body has a line for each unhealthy camera.
        std::string problems;
        for (const CameraStatus& s : model_.Cameras())
            if (!s.healthy) problems += s.name + ": " + s.problem + "\n";
        return problems.empty()
                   ? Queue(c, MHD_HTTP_OK, "ok\n", "text/plain", true)
                   : Queue(c, MHD_HTTP_SERVICE_UNAVAILABLE, problems, "text/plain", true);
    }
    if (url == "/readyz")
        return model_.Ready()
                   ? Queue(c, MHD_HTTP_OK, "ready\n", "text/plain", true)
                   : Queue(c, MHD_HTTP_SERVICE_UNAVAILABLE, "starting\n", "text/plain", true);
    const std::string prefix = "/cameras/";
    const size_t slash = url.rfind('/');
    // The name runs from the prefix to the last slash, so it may contain slashes itself. In
    // "/cameras/yard/snapshot.jpg" the prefix is 9 long and the last slash is at 13, giving the 4
    // characters "yard". Requiring slash beyond 9 refuses an empty name.
    if (url.rfind(prefix, 0) == 0 && slash > prefix.size()) {
        const std::string name = url.substr(prefix.size(), slash - prefix.size());
        const std::string what = url.substr(slash + 1);
        FrameStore* store = model_.Frames(name);
        if (store && what == "snapshot.jpg") {
            std::string jpeg;
            uint64_t generation = 0;
            // Generation 0 accepts a frame already held; with none yet, the call waits up to three
            // seconds for the recorder to offer one.
            if (!store->Jpeg(0, std::chrono::seconds(3), stopping_, &jpeg, &generation))
                return Queue(c, MHD_HTTP_SERVICE_UNAVAILABLE, "no picture yet\n", "text/plain",
                             true);
            return Queue(c, MHD_HTTP_OK, jpeg, "image/jpeg", true);
        }
        if (store && what == "stream") {
            // Must come before the Stream exists, as its destructor takes the watcher off again
            // even when creating the response fails.
            store->StartWatching();
            std::unique_ptr<Stream> stream(new Stream{this, store, 0, {}, {}, 0});
            MHD_Response* response = MHD_create_response_from_callback(
                MHD_SIZE_UNKNOWN, 64 * 1024, &Stream::Read, stream.get(), &Stream::Free);
            if (!response) return MHD_NO;
            stream.release();  // the response's now: it calls Stream::Free
            MHD_add_response_header(
                response, MHD_HTTP_HEADER_CONTENT_TYPE,
                (std::string("multipart/x-mixed-replace;boundary=") + kBoundary).c_str());
            MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
            const MHD_Result r = MHD_queue_response(c, MHD_HTTP_OK, response);
            // Drops this function's reference. If queueing failed it was the last one, so the
            // stream is freed here through Stream::Free; otherwise that happens when the
            // connection is done with the reply.
            MHD_destroy_response(response);
            return r;
        }
    }
    return Queue(c, MHD_HTTP_NOT_FOUND, "not found\n", "text/plain");
}
