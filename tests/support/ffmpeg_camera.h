// An outside MJPEG server for tests: ffmpeg's multipart JPEG muxer listening on loopback. It
// serves one client and exits when that client leaves.
#pragma once

#include <memory>
#include <string>

#include "child_process.h"
#include "loopback_server.h"

namespace tstest {

class FfmpegCamera {
  public:
    FfmpegCamera() : port_(UnusedPort()) {
        log_ = dir_.File("ffmpeg.log");
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"ffmpeg", "-re", "-f", "lavfi", "-i",
                                     "testsrc2=size=320x240:rate=25", "-c:v", "mjpeg", "-q:v", "5",
                                     "-f", "mpjpeg", "-content_type",
                                     "multipart/x-mixed-replace;boundary=ffmpeg", "-listen", "1",
                                     "http://127.0.0.1:" + std::to_string(port_) + "/MJPEG.CGI"},
            std::vector<std::string>{}, "", log_);
        listening_ = server_->Started() && WaitForListener(port_, 15000);
    }
    bool Listening() const { return listening_; }
    std::string BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    // The URL ffmpeg was told to serve on (it answers any path of its one client).
    std::string StreamUrl() const { return BaseUrl() + "MJPEG.CGI"; }
    std::string Log() const { return ReadFile(log_); }

  private:
    tstest::TempDir dir_;
    uint16_t port_;
    std::string log_;
    std::unique_ptr<ChildProcess> server_;
    bool listening_ = false;
};

}  // namespace tstest
