// NginxFront: Debian's nginx as an https reverse proxy for one test.
#include "nginx_front.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>

#include "loopback_server.h"

namespace tstest {
namespace {

constexpr int kStartTimeoutMs = 20000;
constexpr int kStartAttempts = 3;

}  // namespace

std::string NginxFront::Program() {
    return ProgramPath("nginx");
}

NginxFront::NginxFront(const Options& options) {
    // A port chosen free may be taken before nginx binds it: nginx then ends, and is started
    // again on another.
    for (int attempt = 0; attempt < kStartAttempts && !started_; ++attempt)
        started_ = Start(options);
}

bool NginxFront::Start(const Options& options) {
    process_.reset();
    port_ = UnusedPort();
    namespace fs = std::filesystem;
    const std::string prefix = dir_.File("nginx");
    std::error_code ec;
    fs::create_directories(prefix, ec);
    // The certificate and key are copied in, so that nginx reads them as the user it runs as.
    const std::string cert = prefix + "/cert.pem", key = prefix + "/key.pem";
    fs::copy_file(options.cert, cert, fs::copy_options::overwrite_existing, ec);
    fs::copy_file(options.key, key, fs::copy_options::overwrite_existing, ec);
    std::ostringstream conf;
    // Streams pass through unbuffered (proxy_buffering off), as a camera's must.
    conf << "daemon off;\nmaster_process on;\nworker_processes 1;\n"
         << "pid " << prefix << "/nginx.pid;\n"
         << "error_log " << prefix << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n"
         << "  access_log " << prefix << "/access.log;\n";
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        conf << "  " << temp << "_temp_path " << prefix << "/" << temp << ";\n";
    conf << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << " ssl;\n"
         << "    ssl_certificate " << cert << ";\n"
         << "    ssl_certificate_key " << key << ";\n"
         << "    location / {\n"
         << "      proxy_pass http://127.0.0.1:" << options.backend << ";\n"
         << "      proxy_buffering off;\n"
         << "      proxy_http_version 1.1;\n"
         << "    }\n"
         << "  }\n"
         << "}\n";
    const std::string confFile = prefix + "/nginx.conf";
    if (!WriteFile(confFile, conf.str())) return false;
    std::vector<std::string> argv{
        Program(), "-p", prefix, "-c", confFile, "-e", prefix + "/error.log"};
    // Run as root (as the tests are in the container), nginx is started as nobody: a TLS front
    // needs no privilege on a high port, and the folder is handed to that user.
    if (geteuid() == 0) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody) return false;
        for (const auto& entry : fs::recursive_directory_iterator(prefix))
            if (chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) return false;
        if (chown(prefix.c_str(), nobody->pw_uid, nobody->pw_gid) != 0 ||
            chmod(dir_.Path().c_str(), 0755) != 0)
            return false;
        argv.insert(argv.begin(), {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups"});
    }
    process_ = std::make_unique<ChildProcess>(argv, std::vector<std::string>{},
                                              prefix + "/nginx.out", prefix + "/nginx.out");
    if (!process_->Started()) return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (IsListening(port_)) return true;
        if (process_->Wait(50) >= 0) return false;  // it ended (the port was taken)
    }
    return false;
}

std::string NginxFront::Url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> NginxFront::AccessLog() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(dir_.File("nginx/access.log")));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string NginxFront::ErrorLog() const {
    return ReadFile(dir_.File("nginx/error.log")) + ReadFile(dir_.File("nginx/nginx.out"));
}

}  // namespace tstest
