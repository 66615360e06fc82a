// tscam: a live test-pattern camera over loopback HTTP (multipart JPEG), for the demo and tests.
//
// Faults (each connection counts its own frames): stall-after=N (no more data after N frames,
// socket kept open), close-after=N, corrupt-every=N (every N-th part is an undecodable JPEG),
// no-boundary (the Content-Type names no boundary). Listens on 127.0.0.1 only; --port 0 picks a
// free port. Prints "listening on http://127.0.0.1:PORT/PATH" once ready. The password is read
// from the environment variable VAR and never printed. Ends on SIGINT or SIGTERM.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "camera_server.h"
#include "command_line.h"
#include "process_hardening.h"

namespace {

bool ParseCount(const std::string& text, uint64_t min, uint64_t max, uint64_t* out) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno || *end || v < min || v > max) return false;
    *out = v;
    return true;
}

bool ParseFault(const std::string& kind, CameraOptions* o) {
    if (kind == "no-boundary") {
        o->noBoundary = true;
        return true;
    }
    const size_t eq = kind.find('=');
    if (eq == std::string::npos) return false;
    const std::string name = kind.substr(0, eq), value = kind.substr(eq + 1);
    uint64_t* target = name == "stall-after"     ? &o->stallAfter
                       : name == "close-after"   ? &o->closeAfter
                       : name == "corrupt-every" ? &o->corruptEvery
                                                 : nullptr;
    return target && ParseCount(value, 1, UINT32_MAX, target);
}

// A boundary is a token of 1 to 70 characters that needs no quoting in a header.
bool ValidBoundary(const std::string& b) {
    if (b.empty() || b.size() > 70) return false;
    for (char c : b)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || std::strchr("'()+_,-./:=?", c)))
            return false;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    tstool::DisableCoreDumps();
    CameraOptions options;
    std::string passwordEnv;
    CLI::App app{
        "Serves a live test-pattern camera (multipart JPEG over HTTP) on 127.0.0.1, "
        "with faults for tests.",
        "tscam"};
    tstool::SetUpCommandLine(app,
                             "  0  stopped by SIGINT or SIGTERM\n"
                             "  1  cannot listen on the port\n"
                             "  2  bad usage");
    app.add_option("--port", options.port, "TCP port on 127.0.0.1 (0: a free one)");
    app.add_option("--fps", options.fps, "frames per second (0.01: one a 100 s)")
        ->check(CLI::Range(0.01, 120.0));
    std::string size = "320x240";
    app.add_option("--size", size, "picture size WxH in pixels (16 to 4096 each)")
        ->check([](const std::string& v) {
            unsigned w = 0, h = 0;
            char tail = 0;
            return std::sscanf(v.c_str(), "%ux%u%c", &w, &h, &tail) == 2 && w >= 16 && h >= 16 &&
                           w <= 4096 && h <= 4096
                       ? std::string()
                       : "not WxH with 16 to 4096 pixels each: " + v;
        });
    auto* user = app.add_option("--user", options.user, "user name asked for");
    auto* env =
        app.add_option("--password-env", passwordEnv, "environment variable holding the password");
    user->needs(env);
    env->needs(user);
    app.add_option("--auth", options.auth,
                   "login asked for with --user: basic (default), digest (MD5, qop=auth) or "
                   "digest-sha256 (SHA-256, qop=auth); a Digest camera refuses Basic")
        ->check(CLI::IsMember({"basic", "digest", "digest-sha256"}))
        ->needs(user);
    app.add_option("--path", options.path, "stream path served")->check([](const std::string& v) {
        return !v.empty() && v[0] == '/' && v.find_first_of(" \r\n") == std::string::npos
                   ? std::string()
                   : "must start with '/' and hold no space: " + v;
    });
    app.add_option("--boundary", options.boundary, "multipart boundary (1 to 70 token characters)")
        ->check([](const std::string& v) {
            return ValidBoundary(v) ? std::string() : "not a valid boundary: " + v;
        });
    std::vector<std::string> faults;
    app.add_option("--fault", faults,
                   "fault per connection, repeatable: stall-after=N (keep the socket, send "
                   "nothing more after N frames), close-after=N, corrupt-every=N (every N-th "
                   "part undecodable), no-boundary")
        ->check([](const std::string& v) {
            CameraOptions probe;
            return ParseFault(v, &probe) ? std::string() : "unknown fault: " + v;
        });
    app.add_flag("--log-requests", options.logRequests,
                 "print a line per request: request N \"LINE\" authorization=none|basic|digest|... "
                 "status=CODE (N numbers the connections; no credentials are printed)");
    if (const int status = tstool::ParseCommandLine(app, argc, argv); status >= 0) return status;
    for (const std::string& fault : faults) ParseFault(fault, &options);
    std::sscanf(size.c_str(), "%dx%d", &options.width, &options.height);
    if (!passwordEnv.empty()) {
        const char* value = std::getenv(passwordEnv.c_str());
        if (!value) {
            std::fprintf(stderr, "tscam: the environment variable %s is not set\n",
                         passwordEnv.c_str());
            return 2;
        }
        options.password = value;
    }

    // Signals are taken by one thread with sigwait; every other thread has them blocked. A
    // background start may have left SIGINT ignored, which would discard it even while blocked.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const std::string path = options.path;
    CameraServer server(std::move(options));
    std::string error;
    if (!server.Listen(&error)) {
        std::fprintf(stderr, "tscam: cannot listen: %s\n", error.c_str());
        return 1;
    }
    std::thread waiter([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
    });
    std::printf("listening on http://127.0.0.1:%u%s\n", unsigned(server.Port()), path.c_str());
    std::fflush(stdout);
    server.Run();
    waiter.join();
    return 0;
}
