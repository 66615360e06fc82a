// tsprobe: connects to a camera with the camera filter's reader and reports each step, one line
// each, so a camera owner can see why a camera does or does not stream.
//
//   tsprobe [--user NAME] [--password-env VAR] [--stream-path PATH] [--frames N] [--save DIR]
//           [--status PNG] URL
//
// Prints "connected status=<code> boundary=<marker>", then "frame <n> bytes=<length>
// size=<w>x<h>" per frame (size=undecodable when the imaging layer cannot decode it), and on
// the first failure "error code=<code> text="<status text>"" (no reconnect). With --status the
// picture the camera worker would deliver at the end of the run (the last frame, or the status
// picture of the failure) is written upright as a PNG, made by the worker's own code.
// The password is taken from the environment variable VAR, never from the command line, and is
// never printed. Exit status 0 when N frames (default 10) were read, 1 otherwise.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "mjpg_reader.h"
#include "probe_picture.h"
#include "tscom/strings.h"

namespace {

struct Options {
    std::string url;
    std::string user;
    std::string passwordEnv;
    std::string streamPath = "MJPEG.CGI";  // the camera filter's default
    long frames = 10;
    std::string saveDir;
    std::string statusPng;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: tsprobe [--user NAME] [--password-env VAR] [--stream-path PATH]\n"
                 "               [--frames N] [--save DIR] [--status PNG] URL\n");
}

bool ParseArgs(int argc, char** argv, Options* options) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string text;
        if (arg == "--user") {
            if (!value(&options->user)) return false;
        } else if (arg == "--password-env") {
            if (!value(&options->passwordEnv)) return false;
        } else if (arg == "--stream-path") {
            if (!value(&options->streamPath)) return false;
        } else if (arg == "--frames") {
            if (!value(&text)) return false;
            char* end = nullptr;
            errno = 0;
            options->frames = std::strtol(text.c_str(), &end, 10);
            if (errno || *end || options->frames < 1) return false;
        } else if (arg == "--save") {
            if (!value(&options->saveDir)) return false;
        } else if (arg == "--status") {
            if (!value(&options->statusPng)) return false;
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else if (options->url.empty()) {
            options->url = arg;
        } else {
            return false;
        }
    }
    return !options->url.empty();
}

// The failure line: the reader's error code and the status picture's text for it.
int Fail(const MjpgReader& reader) {
    const DWORD code = reader.GetErrorCode();
    std::printf("error code=%u text=\"%s\"\n", unsigned(code),
                TsUtf16ToUtf8(MjpgReaderErrorText(code)).c_str());
    return 1;
}

// The line for one frame, with the picture size the imaging layer decodes.
std::string FrameLine(long n, const BYTE* image, DWORD length) {
    return "frame " + std::to_string(n) + " bytes=" + std::to_string(length) +
           ProbePicture::SizeField(image, length);
}

// Writes the --status picture; status unchanged, or 1 when the file cannot be written.
int Finish(int status, ProbePicture& picture, const std::string& path) {
    if (path.empty()) return status;
    std::string error;
    if (!picture.WritePng(path, &error)) {
        std::fprintf(stderr, "tsprobe: cannot write %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return status;
}

bool Save(const std::string& dir, long n, const BYTE* image, DWORD length) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%04ld.jpg", n);
    const std::string path = dir + name;
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file || std::fwrite(image, 1, length, file.get()) != length) {
        std::fprintf(stderr, "tsprobe: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArgs(argc, argv, &options)) {
        Usage();
        return 1;
    }
    std::string password;
    if (!options.passwordEnv.empty()) {
        const char* value = std::getenv(options.passwordEnv.c_str());
        if (!value) {
            std::fprintf(stderr, "tsprobe: the environment variable %s is not set\n",
                         options.passwordEnv.c_str());
            return 1;
        }
        password = value;
    }

    // The reader is set up exactly as the camera worker sets it up.
    MjpgReader reader;
    reader.SetBaseUrl(TsUtf8ToUtf16(options.url).c_str());
    reader.SetCredentials(TsUtf8ToUtf16(options.user).c_str(), TsUtf8ToUtf16(password).c_str());
    reader.SetStreamPath(TsUtf8ToUtf16(options.streamPath).c_str());
    if (!password.empty()) explicit_bzero(password.data(), password.size());

    // The steps in the worker's order; the state is the worker's for a failure of each.
    ProbePicture picture;
    LONG state = 1;
    bool connected = reader.Connect();
    if (connected) {
        state = 2;
        connected = reader.ParseHeaders();
    }
    if (connected) {
        state = 3;
        connected = reader.FindBoundary();
    }
    if (!connected) {
        picture.Failure(state, reader.GetErrorCode());
        return Finish(Fail(reader), picture, options.statusPng);
    }
    reader.ClearAfterMarker();
    std::printf("connected status=%d boundary=%s\n", int(reader.GetStatusCode()),
                reader.GetMarker());
    std::fflush(stdout);

    for (long n = 1; n <= options.frames; ++n) {
        DWORD length = 0;
        std::unique_ptr<BYTE[]> image(reader.ReadNextFrame(&length));
        if (!image || length == 0) {  // an empty image fails, as in the worker
            picture.Failure(4, reader.GetErrorCode());
            return Finish(Fail(reader), picture, options.statusPng);
        }
        std::printf("%s\n", FrameLine(n, image.get(), length).c_str());
        std::fflush(stdout);
        if (!options.statusPng.empty()) picture.Frame(image.get(), length, reader.GetErrorCode());
        if (!options.saveDir.empty() && !Save(options.saveDir, n, image.get(), length)) return 1;
    }
    return Finish(0, picture, options.statusPng);
}
