// MotionCamera: Debian's motion daemon in the foreground, configured for one test.
#include "motion_camera.h"

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "loopback_server.h"

namespace tstest {
namespace {

// Start-up: motion opens its stream port at once and connects to the source within a few
// seconds; a loaded machine gets generous time, and each wait has its end.
constexpr int kStartTimeoutMs = 30000;
constexpr int kStartAttempts = 3;

bool Contains(const std::string& text, const std::string& what) {
    return text.find(what) != std::string::npos;
}

}  // namespace

std::string MotionCamera::Program() {
    return ProgramPath("motion");
}

MotionCamera::MotionCamera(const Options& options) {
    // The port is chosen free and then given to motion, so another program may take it in
    // between: motion then runs without its stream, and is started again on another port.
    for (int attempt = 0; attempt < kStartAttempts && !started_; ++attempt)
        started_ = Start(options);
}

bool MotionCamera::Start(const Options& options) {
    process_.reset();
    port_ = UnusedPort();
    std::ostringstream conf;
    // Everything motion writes stays in the folder; it records nothing and serves no web
    // control. The failed-login lock-out (5 attempts by default, then 5 minutes of "Bad Request"
    // pages) is raised so that the tests' wrong passwords do not lock the right one out.
    conf << "daemon off\nsetup_mode off\nlog_level 6\n"
         << "log_file " << dir_.File("motion.log") << "\n"
         << "pid_file " << dir_.File("motion.pid") << "\n"
         << "target_dir " << dir_.File("target") << "\n"
         << "camera_name source\nnetcam_url " << options.source << "\n"
         << "width 320\nheight 240\nframerate 10\npicture_output off\nmovie_output off\n"
         << "webcontrol_port 0\nwebcontrol_lock_attempts 1000\n"
         << "stream_port " << port_ << "\nstream_localhost on\n"
         << "stream_maxrate 10\nstream_quality 85\n"
         << "stream_auth_method "
         << (options.login == Login::kDigest  ? 2
             : options.login == Login::kBasic ? 1
                                              : 0)
         << "\n";
    if (options.login != Login::kNone)
        conf << "stream_authentication " << options.user << ":" << options.password << "\n";
    const std::string confFile = dir_.File("motion.conf");
    if (!WriteFile(confFile, conf.str())) return false;
    // -n: in the foreground; -m: motion detection paused (only the stream is wanted).
    process_ = std::make_unique<ChildProcess>(
        std::vector<std::string>{Program(), "-n", "-m", "-c", confFile}, std::vector<std::string>{},
        dir_.File("motion.out"), dir_.File("motion.out"));
    if (!process_->Started()) return false;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string log = Log();
        if (Contains(log, "Unable to start stream")) return false;
        // Connected, motion still resets stream connections until its first picture is in:
        // ready once the stream answers (401 behind a login).
        if (Contains(log, "stream on port " + std::to_string(port_)) &&
            Contains(log, "Camera (source) connected") && StreamAnswers())
            return true;
        if (process_->Wait(100) >= 0) return false;  // it ended
    }
    return false;
}

bool MotionCamera::StreamAnswers() const {
    std::string code;
    RunProgram({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "2", Url()},
               5000, &code);
    return code == "401" || code == "200";
}

std::string MotionCamera::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string MotionCamera::Log() const {
    return ReadFile(dir_.File("motion.log")) + ReadFile(dir_.File("motion.out"));
}

}  // namespace tstest
