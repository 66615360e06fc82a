// NginxFront: Debian's nginx as an https reverse proxy in front of a loopback camera, run for a
// test as an unprivileged process with its prefix, configuration, pid and logs in a temporary
// folder.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace tstest {

class NginxFront {
  public:
    struct Options {
        std::string cert{}, key{};  // PEM files of the server certificate and its key
        uint16_t backend = 0;       // the camera on this loopback port
    };
    // The nginx program, or "" when it is not installed.
    static std::string Program();

    explicit NginxFront(const Options& options);
    // True once nginx listens on its port.
    bool Started() const { return started_; }
    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path) const;
    // The access log's lines so far (one per request nginx answered).
    std::vector<std::string> AccessLog() const;
    // The error log (the reason when it did not start).
    std::string ErrorLog() const;

  private:
    bool Start(const Options& options);

    TempDir dir_;
    uint16_t port_ = 0;
    bool started_ = false;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tstest
