// StreamFinder: the pasted URL, then the stream paths common cameras use, until one streams.
#include "stream_finder.h"

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "command_line.h"
#include "probe_picture.h"
#include "tscom/strings.h"

namespace probe {
namespace {

// The list, in one place: the camera module's default first, then paths of common camera
// firmwares and streaming programs. Kept short: every entry is one more request to the camera.
constexpr const char* kCommonStreamPaths[] = {
    "/MJPEG.CGI",
    "/video.cgi",
    "/mjpg/video.mjpg",
    "/axis-cgi/mjpg/video.cgi",
    "/?action=stream",
    "/stream",
    "/video",
    "/videostream.cgi",
    "/cgi-bin/mjpg/video.cgi",
    "/video.mjpg",
    "/mjpeg",
    "/stream.mjpg",
    "/video/mjpg.cgi",
    "/mjpeg.cgi",
    "/nphMotionJpeg?Resolution=640x480&Quality=Standard",
    "/cgi-bin/faststream.jpg?stream=full",
};

using Clock = std::chrono::steady_clock;

// Ends one try at its deadline: aborts the reader from a thread of its own unless stopped
// first. The reader allows Abort from another thread and nothing else.
class TryWatchdog {
  public:
    TryWatchdog(MjpgReader& reader, Clock::time_point deadline)
        : thread_([this, &reader, deadline] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (!stop_.wait_until(lock, deadline, [this] { return stopped_; })) {
                  fired_ = true;
                  reader.Abort();
              }
          }) {}
    ~TryWatchdog() { Stop(); }
    TryWatchdog(const TryWatchdog&) = delete;
    TryWatchdog& operator=(const TryWatchdog&) = delete;

    // Ends the watch; true when the deadline came first and the reader was aborted.
    bool Stop() {
        if (thread_.joinable()) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                stopped_ = true;
            }
            stop_.notify_one();
            thread_.join();
        }
        return fired_;
    }

  private:
    std::mutex mutex_;  // guards stopped_ and fired_ while the thread runs
    std::condition_variable stop_;
    bool stopped_ = false;
    bool fired_ = false;
    std::thread thread_;  // last: it starts once the fields above exist
};

// A failure after which no other path of the same camera can fare better: the address is
// wrong or unreachable, the camera asks for a login or refused it (asking again with the same
// credentials at other paths could lock the account), or its certificate is not trusted.
// 403 is not among them: web servers answer it for paths they keep to themselves.
bool EndsTheSearch(const Report& r) {
    switch (r.exitStatus) {
        case kExitBadUrl:
        case kExitNotResolved:
        case kExitTlsHandshake:
        case kExitCertificateRefused:
        case kExitCaFile:
            return true;
        case kExitLoginRefused:
            return r.httpStatus != 403;
        case kExitCannotConnect:
            return r.code == ERROR_WINHTTP_CANNOT_CONNECT;
        default:
            return false;
    }
}

std::string Seconds(std::chrono::milliseconds ms) {
    const long long tenths = (ms.count() + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " s";
}

}  // namespace

std::span<const char* const> CommonStreamPaths() {
    return kCommonStreamPaths;
}

StreamFinder::StreamFinder(const tstool::CameraUrl& pasted, FindSettings settings)
    : pasted_(pasted), settings_(std::move(settings)) {
    // The printed form's scheme, host and port: everything before the path.
    const size_t hostStart = pasted_.shown.find("://");
    const size_t pathStart =
        pasted_.shown.find_first_of("/?", hostStart == std::string::npos ? 0 : hostStart + 3);
    origin_ = pasted_.shown.substr(0, pathStart);
    targets_.push_back(pasted_.streamPath);
    for (const char* path : kCommonStreamPaths)
        if (std::find(targets_.begin(), targets_.end(), path) == targets_.end())
            targets_.push_back(path);
}

FindTry StreamFinder::TryTarget(const std::string& target, Clock::time_point deadline) {
    FindTry t;
    t.url = origin_ + target;
    Report& report = t.report;
    report.url = t.url;
    // Each try is a reader set up as the camera worker sets one up, for this target.
    MjpgReader reader;
    reader.SetBaseUrl(TsUtf8ToUtf16(pasted_.baseUrl).c_str());
    reader.SetStreamPath(TsUtf8ToUtf16(target).c_str());
    std::u16string user = TsUtf8ToUtf16(settings_.user);
    std::u16string password = TsUtf8ToUtf16(settings_.password);
    reader.SetCredentials(user.c_str(), password.c_str());
    std::fill(password.begin(), password.end(), u'\0');
    reader.SetCameraScheme(cameraScheme_);
    reader.SetPinnedCertificate(settings_.pin);
    reader.SetCaFile(TsUtf8ToUtf16(settings_.caFile).c_str());

    TryWatchdog watchdog(reader, deadline);
    Step step = Step::kConnect;
    bool ok = reader.Connect();
    std::unique_ptr<BYTE[]> image;
    DWORD length = 0;
    if (ok) {
        NoteLogin(reader, &report);
        step = Step::kHeaders;
        ok = reader.ParseHeaders();
    }
    if (ok) {
        report.httpStatus = int(reader.GetStatusCode());
        step = Step::kBoundary;
        ok = reader.FindBoundary();
    }
    if (ok) {
        reader.ClearAfterMarker();
        report.boundary = reader.GetMarker();
        step = Step::kFrame;
        image = reader.ReadNextFrame(&length);
        ok = image && length > 0;
    }
    const bool late = watchdog.Stop();
    if (reader.GetCameraScheme()) cameraScheme_ = reader.GetCameraScheme();
    NoteCertificate(reader, &report);
    if (!ok && late) {
        report.failed = true;
        report.code = ERROR_WINHTTP_TIMEOUT;
        report.text = "No camera stream within " + Seconds(FindSettings::kTryLimit);
        report.exitStatus = kExitTimedOut;
    } else if (!ok) {
        Explain(step, reader, settings_.user.empty() && settings_.password.empty(), &report);
    } else if (length < 2 || image[0] != 0xFF || image[1] != 0xD8) {
        // The boundary alone proves little: a multipart answer of another kind is no camera.
        report.failed = true;
        report.text = "Not a camera stream: its first part is not a JPEG picture";
        report.exitStatus = kExitNotAStream;
    } else {
        report.frames = 1;
        t.size = ProbePicture::SizeField(image.get(), length);
    }
    return t;
}

int StreamFinder::Run(const std::function<void(const FindTry&)>& onTry) {
    const Clock::time_point end = Clock::now() + settings_.total;
    bool outOfTime = false;
    for (const std::string& target : targets_) {
        const Clock::time_point now = Clock::now();
        if (now >= end) {
            outOfTime = true;
            break;
        }
        tries_.push_back(TryTarget(target, std::min(now + FindSettings::kTryLimit, end)));
        onTry(tries_.back());
        const Report& report = tries_.back().report;
        if (report.exitStatus == tstool::kExitOk) {
            found_ = int(tries_.size()) - 1;
            result_ = report;
            return report.exitStatus;
        }
        if (EndsTheSearch(report)) {
            result_ = report;
            return report.exitStatus;
        }
    }
    if (tries_.size() < targets_.size()) outOfTime = true;
    result_ = Report{};
    result_.failed = true;
    const std::string tried =
        std::to_string(tries_.size()) + " of " + std::to_string(targets_.size()) + " paths tried";
    if (outOfTime) {
        result_.code = ERROR_WINHTTP_TIMEOUT;
        result_.text = "No camera stream found within the time limit (" + Seconds(settings_.total) +
                       ", " + tried + ")";
        result_.exitStatus = kExitTimedOut;
    } else {
        result_.text = "No camera stream found (" + tried +
                       "): give the camera's stream URL, as its manual or web page names it";
        result_.exitStatus = kExitNotAStream;
    }
    return result_.exitStatus;
}

}  // namespace probe
