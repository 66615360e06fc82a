// MotionCamera: Debian's motion daemon, run in the foreground for a test with its own configuration
// in a temporary folder: its source a camera on loopback, its stream on a loopback port behind
// the login motion offers (Basic or Digest).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "child_process.h"
#include "temp_dir.h"

namespace tstest {

class MotionCamera {
  public:
    enum class Login { kNone, kBasic, kDigest };
    struct Options {
        std::string source{};  // the camera motion reads (an http:// multipart JPEG URL)
        Login login = Login::kDigest;
        std::string user{}, password{};
    };
    // The motion program, or "" when it is not installed.
    static std::string Program();

    explicit MotionCamera(const Options& options);
    // True once motion's stream listens and motion has connected to its source, so the stream
    // carries the source's pictures (before that motion streams a grey picture of its own).
    bool Started() const { return started_; }
    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path = "/stream") const;
    // motion's log so far (the reason when it did not start).
    std::string Log() const;

  private:
    bool Start(const Options& options);
    // Whether the stream answers a request with an HTTP status (curl).
    bool StreamAnswers() const;

    TempDir dir_;
    uint16_t port_ = 0;
    bool started_ = false;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tstest
