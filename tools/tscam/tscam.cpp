// tscam: a live test-pattern camera over loopback HTTP (multipart JPEG), for the demo and tests.
//
//   tscam [--port N] [--fps F] [--size WxH] [--user U --password-env VAR] [--path /MJPEG.CGI]
//         [--boundary B] [--fault KIND]...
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

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: tscam [--port N] [--fps F] [--size WxH] [--user U --password-env VAR]\n"
                 "             [--path /MJPEG.CGI] [--boundary B] [--fault KIND]...\n"
                 "faults: stall-after=N close-after=N corrupt-every=N no-boundary\n");
}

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

bool ParseArgs(int argc, char** argv, CameraOptions* o, std::string* passwordEnv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return false;
        const std::string value = argv[++i];
        uint64_t n = 0;
        if (arg == "--port") {
            if (!ParseCount(value, 0, 65535, &n)) return false;
            o->port = uint16_t(n);
        } else if (arg == "--fps") {
            char* end = nullptr;
            o->fps = std::strtod(value.c_str(), &end);
            if (*end || !(o->fps >= 0.1 && o->fps <= 120)) return false;
        } else if (arg == "--size") {
            unsigned w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(value.c_str(), "%ux%u%c", &w, &h, &tail) != 2 || w < 16 || h < 16 ||
                w > 4096 || h > 4096)
                return false;
            o->width = int(w);
            o->height = int(h);
        } else if (arg == "--user") {
            o->user = value;
        } else if (arg == "--password-env") {
            *passwordEnv = value;
        } else if (arg == "--path") {
            if (value.empty() || value[0] != '/' ||
                value.find_first_of(" \r\n") != std::string::npos)
                return false;
            o->path = value;
        } else if (arg == "--boundary") {
            if (!ValidBoundary(value)) return false;
            o->boundary = value;
        } else if (arg == "--fault") {
            if (!ParseFault(value, o)) return false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CameraOptions options;
    std::string passwordEnv;
    if (!ParseArgs(argc, argv, &options, &passwordEnv)) {
        Usage();
        return 2;
    }
    if (!passwordEnv.empty()) {
        const char* value = std::getenv(passwordEnv.c_str());
        if (!value) {
            std::fprintf(stderr, "tscam: the environment variable %s is not set\n",
                         passwordEnv.c_str());
            return 2;
        }
        options.password = value;
    }
    if (options.user.empty() != passwordEnv.empty()) {
        std::fprintf(stderr, "tscam: --user and --password-env go together\n");
        return 2;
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
