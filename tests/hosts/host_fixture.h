// Fixtures of the host program suites: tscam started as a child on a free loopback port, and a
// raw HTTP exchange with it.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "child_process.h"

namespace tstest {

// tscam with the given arguments (--port 0 is added), stopped by the destructor.
class TestCamera {
  public:
    explicit TestCamera(const std::vector<std::string>& args,
                        const std::vector<std::string>& env = {});
    // True once tscam printed its "listening on" line.
    bool Ready() const { return port_ != 0; }
    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT/", the camera URL without the stream path.
    std::string BaseUrl() const;
    // The stream's URL as tscam prints it ("http://127.0.0.1:PORT/MJPEG.CGI" by default, the
    // --path given otherwise): what a user pastes into the tools.
    std::string StreamUrl() const { return streamUrl_; }
    // Everything tscam wrote to standard output and error so far.
    std::string Output() const;
    // Ends tscam with SIGINT and returns its exit status (-1 when it did not end in 5 s).
    int Interrupt();

  private:
    TempDir dir_;
    std::unique_ptr<ChildProcess> child_;
    uint16_t port_ = 0;
    std::string streamUrl_;
};

// Sends request to 127.0.0.1:port and collects the answer until the peer closes, maxBytes
// arrived, or nothing came for idleMs. *closed tells whether the peer closed the connection.
std::string Exchange(uint16_t port, const std::string& request, size_t maxBytes, int idleMs,
                     bool* closed = nullptr);

// A program of the build (TS_BIN_DIR).
std::string BinPath(const std::string& name);

// One run of a tool of the build with --json (added here): its exit status (-1: it did not end
// within timeoutMs and was stopped), the JSON object it printed (discarded when none) and its
// standard error. env: NAME=VALUE additions.
struct JsonRun {
    int status = -1;
    nlohmann::json json;
    std::string err;
};
JsonRun RunJsonTool(const std::string& tool, const std::vector<std::string>& args,
                    const std::vector<std::string>& env = {}, int timeoutMs = 60000);
// tsrecord's arguments for the modules of the build without a registry, then args.
std::vector<std::string> RegistryFree(const std::vector<std::string>& args);

// ffprobe's view of a recording's first video stream: "codec width height frames" (frames
// decoded), e.g. "h264 320 240 15"; "" when ffprobe cannot read the file.
std::string VideoSummary(const std::string& file);
// The frame count of such a summary, -1 without one.
int SummaryFrames(const std::string& summary);

struct Rgb {
    double r = 0, g = 0, b = 0;
};
// The first frame of a recording decoded by ffmpeg, RGB24 top row first ("" when it cannot).
std::string FirstFrame(const std::string& file);
// Mean colour of the 4x4 block whose top-left corner is (x, y) in a 320-pixel-wide such frame.
Rgb At(const std::string& frame, int x, int y);
// Whether a 320x240 frame is tscam's test pattern, upright: its red top band and green bottom
// band (a status picture is blue).
bool IsTestPattern(const std::string& frame);

}  // namespace tstest
