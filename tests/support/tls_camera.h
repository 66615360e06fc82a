// TlsCamera: the loopback server of tls_camera.py (https or http; a file, a redirect or a TLS
// front for another camera), run as a child process for the test's life.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace tstest {

class TlsCamera {
  public:
    struct Options {
        std::string cert{}, key{};  // both empty: plain HTTP
        std::string serve{};        // a file with a whole response
        std::string redirect{};     // a base URL ("https://127.0.0.1:PORT") the requests go on to
        uint16_t backend = 0;       // a camera on this loopback port
    };
    explicit TlsCamera(const Options& options);
    bool Started() const { return listening_; }
    uint16_t Port() const { return port_; }
    std::string Url(const std::string& path = "/") const;
    // The request lines received so far, each with " auth=yes" or " auth=no".
    std::vector<std::string> Requests() const;

  private:
    TempDir dir_;
    uint16_t port_ = 0;
    bool listening_ = false;
    bool https_ = false;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace tstest
