// StreamFinder: tsprobe --find: the pasted URL, then the stream paths common cameras use, on the
// same camera, until one answers with a multipart JPEG stream; bounded in tries and in time.
#pragma once

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "camera_url.h"
#include "probe_report.h"

namespace probe {

// The stream paths tried after the pasted URL, in this order: the camera module's own, then
// those of common camera firmwares and streaming programs. Each is a request target on the
// pasted URL's scheme, host and port; nothing goes to another camera.
std::span<const char* const> CommonStreamPaths();

struct FindSettings {
    std::string user, password;  // both "": no credentials
    std::string pin, caFile;     // https trust, as for one probe
    std::chrono::milliseconds total{20000};
    // The longest one try may take (connection, headers and the first picture).
    static constexpr std::chrono::milliseconds kTryLimit{3000};
};

// One request target tried, and what came of it.
struct FindTry {
    std::string url;   // as printed, without credentials
    Report report;     // exitStatus 0: the camera stream is there
    std::string size;  // " size=WxH" of the first picture when it was found
};

// Runs the search. Thread: one thread; each try is ended by a watchdog of its own at its limit
// (the reader's Abort, the one call another thread may make on it).
class StreamFinder {
  public:
    StreamFinder(const tstool::CameraUrl& pasted, FindSettings settings);
    // The request targets in the order they are tried: the pasted URL's, then each common path
    // not already in the list.
    const std::vector<std::string>& Targets() const { return targets_; }
    // Tries each target until one is the stream or a failure shows no other can be (refused
    // login, untrusted certificate, no camera at the address), calling onTry after each; the
    // exit status.
    int Run(const std::function<void(const FindTry&)>& onTry);
    const std::vector<FindTry>& Tries() const { return tries_; }
    // The search's outcome: the try that found the stream or ended the search, or a failure
    // of its own when every path was tried (8) or the time ran out (28).
    const Report& Result() const { return result_; }
    const FindTry* Found() const { return found_ < 0 ? nullptr : &tries_[size_t(found_)]; }

  private:
    FindTry TryTarget(const std::string& target, std::chrono::steady_clock::time_point deadline);

    tstool::CameraUrl pasted_;
    FindSettings settings_;
    std::string origin_;  // "http://host:port" as printed
    std::vector<std::string> targets_;
    // The scheme the camera asked for on an earlier try, given to each later reader: a camera
    // that asked for Digest never gets Basic again.
    DWORD cameraScheme_ = 0;
    std::vector<FindTry> tries_;
    Report result_;
    int found_ = -1;
};

}  // namespace probe
