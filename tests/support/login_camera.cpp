// LoginCamera: a loopback camera behind a Basic or Digest login.
#include "login_camera.h"

#include <strings.h>

namespace tstest {

// Each connection runs the handler on its own thread: it reads a request, checks the login, then
// the target, and finally answers with a short page or an endless stream.
LoginCamera::LoginCamera(LoginOptions options, std::string jpeg, int pauseMs,
                         std::string streamPath)
    : login_(std::move(options)),
      jpeg_(std::move(jpeg)),
      pauseMs_(pauseMs),
      streamPath_(std::move(streamPath)) {
    // The handler uses this object's fields from server threads; server_ is declared last, so it
    // is destroyed, joining those threads, before them.
    server_ = std::make_unique<LoopbackServer>([this](ServerConnection& c) {
        // Refusals and welcome pages each use up one of the eight rounds; a 404 or a stream ends
        // the handler at once.
        for (int round = 0; round < 8; ++round) {
            const std::string request = c.ReadRequest();
            if (request.empty()) return;
            const HttpLogin::Verdict verdict = login_.Check(request);
            if (verdict != HttpLogin::Verdict::kAccepted) {
                const std::string challenge =
                    login_.Challenge(verdict == HttpLogin::Verdict::kStale);
                // The challenge's last two characters, its line end, are cut because ResponseHead
                // ends each header line itself.
                if (!c.Send(ResponseHead(
                                "HTTP/1.1 401 Unauthorized",
                                {challenge.substr(0, challenge.size() - 2), "Content-Length: 12"}) +
                            "unauthorized"))
                    return;
                continue;
            }
            // For "GET /a HTTP/1.1" target is 4 and the length 2, giving "/a"; a query string
            // would make it differ.
            const size_t target = request.find(' ') + 1;
            if (!streamPath_.empty() &&
                request.compare(target, request.find(' ', target) - target, streamPath_) != 0) {
                c.Send(ResponseHead("HTTP/1.1 404 Not Found", {"Content-Length: 0"}));
                return;
            }
            if (jpeg_.empty()) {
                if (!c.Send(ResponseHead("HTTP/1.1 200 OK", {"Content-Length: 7"}) + "welcome"))
                    return;
                continue;
            }
            if (!c.Send(MultipartStreamHead("b"))) return;
            StreamJpegParts(c, "b", jpeg_, pauseMs_);
            return;
        }
    });
}

int LoginCamera::BasicRequests() const {
    int n = 0;
    // Refused logins count too; the leading CR LF matches only at a line start.
    for (const std::string& r : server_->Requests())
        if (r.find("\r\nAuthorization: Basic ") != std::string::npos) ++n;
    return n;
}

}  // namespace tstest
