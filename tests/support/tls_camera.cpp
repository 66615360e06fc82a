// TlsCamera: the loopback server of tls_camera.py, run as a child process for the test's life.
#include "tls_camera.h"

#include <sstream>

#include "loopback_server.h"

namespace tstest {

// The port is chosen here and passed to the script, so Url() is valid even when the server did not
// start; callers check Started() first.
TlsCamera::TlsCamera(const Options& options) : https_(!options.cert.empty()) {
    port_ = UnusedPort();
    std::vector<std::string> argv = {"python3", TS_TLS_CAMERA_SCRIPT,
                                     "--port",  std::to_string(port_),
                                     "--log",   dir_.File("requests")};
    if (https_) argv.insert(argv.end(), {"--cert", options.cert, "--key", options.key});
    // The first setting present wins: serve, then redirect, then backend, which is used even when
    // it is 0.
    if (!options.serve.empty())
        argv.insert(argv.end(), {"--serve", options.serve});
    else if (!options.redirect.empty())
        argv.insert(argv.end(), {"--redirect", options.redirect});
    else
        argv.insert(argv.end(), {"--backend", std::to_string(options.backend)});
    // process_ is declared after dir_, so it is destroyed first, before the folder with its
    // request log is removed.
    process_ = std::make_unique<ChildProcess>(argv);
    listening_ = process_->Started() && WaitForListener(port_, 10000);
}

std::string TlsCamera::Url(const std::string& path) const {
    return std::string(https_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

// The log is read afresh at each call, so a later call can return more lines.
std::vector<std::string> TlsCamera::Requests() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_.File("requests")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace tstest
