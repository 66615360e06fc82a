// RecordRun: tsrecord's recording of the planned cameras, and with a config file its life as a
// service: reload on SIGHUP, a new file on SIGUSR1, the HTTP service, systemd's notifications.
#include "record_run.h"

#include <signal.h>
#include <tessaro/tessaro.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "command_line.h"
#include "http_service.h"
#include "journal_log.h"
#include "progress_board.h"
#include "recording_summary.h"
#include "service_notifier.h"
#include "trace_output.h"

namespace {

std::atomic<bool> g_stop{false};
std::atomic<bool> g_reload{false};
std::atomic<bool> g_newSegment{false};
bool g_hangUpReloads = false;  // set before the handlers

void OnSignal(int signal) {
    if (signal == SIGUSR1)
        g_newSegment = true;
    else if (signal == SIGHUP && g_hangUpReloads)
        g_reload = true;
    else
        g_stop = true;
}

// SIGINT, SIGTERM: finish the files and end. SIGHUP: with a config file, read it again;
// otherwise as SIGTERM (the terminal went away). SIGUSR1: a new file for every camera.
void HandleSignals(bool config) {
    g_hangUpReloads = config;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaction(signal, &action, nullptr);
    // Past a file size limit a write then fails with EFBIG, reported like a full disk, instead
    // of the signal ending the process with the file unfinished.
    signal(SIGXFSZ, SIG_IGN);
}

// A camera being recorded: its recorder and its thread. Recorders live until the end of the
// run, those of cameras removed by a reload included, so that what the HTTP service holds of
// them (their frames) stays valid.
struct Camera {
    CameraSettings settings;
    std::unique_ptr<CameraChoice> choice;
    std::unique_ptr<CameraRecorder> recorder;
    std::atomic<bool> stop{false};
    std::thread thread;
    bool running = false;  // its thread was started and not joined
    bool current = true;   // one of the cameras of the config as last read
};

// The cameras as the HTTP service sees them. Thread-safe: the run's thread changes the list,
// the service's threads read it.
class RecorderModel final : public ServiceModel {
  public:
    std::vector<CameraStatus> Cameras() const override {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<CameraStatus> list;
        for (const CameraRecorder* r : shown_) list.push_back(r->Status());
        return list;
    }
    bool Ready() const override { return ready_; }
    FrameStore* Frames(const std::string& camera) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (CameraRecorder* r : shown_)
            if (r->Settings().name == camera) return &r->Frames();
        return nullptr;
    }
    void Show(std::vector<CameraRecorder*> recorders) {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_ = std::move(recorders);
    }
    std::atomic<bool> ready_{false};

  private:
    mutable std::mutex mutex_;  // guards shown_
    std::vector<CameraRecorder*> shown_;
};

class Run {
  public:
    Run(const RecordOptions& options, RecordingPlan& plan, ProgressBoard& board)
        : options_(options),
          plan_(plan),
          board_(board),
          limits_(options.limits),
          loader_(options.registryFree
                      ? (options.moduleDir.empty() ? TsHost::FilterLoader::DefaultModuleDir()
                                                   : options.moduleDir)
                      : std::string()),
          http_(model_) {
        if (!options.registryFree) {
            fallbackFolder_ = TsHost::FilterLoader::InstalledModuleDir();
            if (!fallbackFolder_.empty())
                fallback_ = std::make_unique<TsHost::FilterLoader>(fallbackFolder_);
        }
        limits_.keepGoing = plan.named;
        limits_.named = plan.named;
    }

    int Record();

  private:
    // Builds cameras_[i]'s recorder on this thread (the loader is not thread-safe) and starts
    // its thread when it could start; refused: the status it was left out with.
    // replaceFirst: the first file may replace one of its name (the user agreed to it).
    void Start(Camera& camera, int refused, const std::vector<CameraSettings>& all, size_t i,
               bool replaceFirst);
    void StopAndJoin(Camera& camera);
    void Reload();
    void Publish();
    std::string StatusLine() const;
    bool Alive() const;
    bool StartHttp();

    const RecordOptions& options_;
    RecordingPlan& plan_;
    ProgressBoard& board_;
    RecordLimits limits_;
    TsHost::FilterLoader loader_;
    // Without --registry-free and installed: the installation's modules, for classes the
    // registry does not know.
    std::string fallbackFolder_;
    std::unique_ptr<TsHost::FilterLoader> fallback_;
    std::list<Camera> cameras_;  // in the order they started; a list: their addresses stay
    RecorderModel model_;
    HttpService http_;
    ServiceNotifier notifier_;
    static constexpr std::chrono::seconds kStuck{10};
    std::atomic<std::chrono::steady_clock::rep> mainBeat_{0};
    std::atomic<bool> recordersAlive_{true};
};

void Run::Start(Camera& camera, int refused, const std::vector<CameraSettings>& all, size_t i,
                bool replaceFirst) {
    camera.recorder =
        std::make_unique<CameraRecorder>(camera.settings, *camera.choice, loader_, limits_, board_,
                                         options_.overwrite == Overwrite::kAlways);
    if (camera.settings.keep.Any()) camera.recorder->SetRetention(RetentionFor(all, i));
    if (fallback_) camera.recorder->SetFallbackLoader(fallback_.get(), fallbackFolder_);
    if (refused != tstool::kExitOk) {
        camera.recorder->Refuse(refused);
        return;
    }
    if (!camera.recorder->Build(replaceFirst)) return;
    CameraRecorder* recorder = camera.recorder.get();
    std::atomic<bool>* stop = &camera.stop;
    camera.thread = std::thread([recorder, stop] { recorder->Run(*stop); });
    camera.running = true;
}

void Run::StopAndJoin(Camera& camera) {
    camera.stop = true;
    if (camera.running) camera.thread.join();
    camera.running = false;
}

void Run::Publish() {
    std::vector<CameraRecorder*> shown;
    for (Camera& c : cameras_)
        if (c.current && c.recorder) shown.push_back(c.recorder.get());
    model_.Show(std::move(shown));
}

std::string Run::StatusLine() const {
    int recording = 0, waiting = 0, stopped = 0, ended = 0;
    for (const Camera& c : cameras_) {
        if (!c.current || !c.recorder) continue;
        const CameraStatus s = c.recorder->Status();
        if (s.state == "streaming")
            ++recording;
        else if (s.state == "writing-stopped")
            ++stopped;
        else if (s.state == "finished")
            ++ended;
        else
            ++waiting;
    }
    return std::to_string(recording) + " recording, " + std::to_string(waiting) +
           " waiting for the camera, " + std::to_string(stopped) + " not writing, " +
           std::to_string(ended) + " ended";
}

// Alive: the run's loop went round in the last 10 s and saw every running recorder's loop go
// round in that time. Any thread.
bool Run::Alive() const {
    const auto beat = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(mainBeat_.load()));
    return recordersAlive_ && std::chrono::steady_clock::now() - beat < kStuck;
}

bool Run::StartHttp() {
    const ServiceSettings& s = plan_.service;
    if (s.http.empty()) return true;
    HttpAddress address;
    std::string error;
    if (!ParseHttpAddress(s.http, &address, &error)) {
        tstool::Complain("tsrecord", "--http: " + error);
        return false;
    }
    HttpAccess access;
    if (!s.httpUser.empty()) {
        const char* password = std::getenv(s.httpPasswordEnv.c_str());
        if (!password || !*password) {
            tstool::Complain("tsrecord", "the environment variable " + s.httpPasswordEnv +
                                             " (the HTTP service's password) is not set");
            return false;
        }
        access.user = s.httpUser;
        access.password = password;
    }
    if (!http_.Start(address, access, &error)) {
        tstool::Complain("tsrecord", "--http: " + error);
        return false;
    }
    tstool::Wipe(access.password);
    if (options_.limits.verbose)
        board_.Say(
            "", "HTTP service on " + address.shown + " (port " + std::to_string(http_.Port()) + ")",
            false);
    return true;
}

void Run::Reload() {
    notifier_.Reloading();
    board_.Say("", "reading " + options_.config + " again (SIGHUP)", true, LogPriority::kNotice);
    std::vector<CameraSettings> fresh;
    ServiceSettings service;
    if (!LoadCameras(options_, &fresh, &service, "reload refused, the cameras record on: ")) {
        notifier_.Ready(StatusLine());
        return;
    }
    const auto find = [&fresh](const std::string& name) -> const CameraSettings* {
        for (const CameraSettings& s : fresh)
            if (s.name == name) return &s;
        return nullptr;
    };
    // Removed and changed cameras finish their files first, so that a changed camera's new
    // file does not meet its old one; untouched ones go on as they are.
    int removed = 0, changed = 0;
    for (Camera& c : cameras_) {
        if (!c.current) continue;
        const CameraSettings* s = find(c.settings.name);
        if (s && *s == c.settings) continue;
        s ? ++changed : ++removed;
        c.current = false;
        StopAndJoin(c);
    }
    Publish();
    int started = 0;
    for (size_t i = 0; i < fresh.size(); ++i) {
        bool current = false;
        for (const Camera& c : cameras_)
            current = current || (c.current && c.settings.name == fresh[i].name);
        if (current) continue;
        ++started;
        cameras_.emplace_back();
        Camera& c = cameras_.back();
        c.settings = fresh[i];
        c.choice = std::make_unique<CameraChoice>();
        // A camera started again finds its own files of before: the first file then takes the
        // next free name ("-2") unless -y replaces files, so only writability is checked.
        RecordOptions check = options_;
        check.overwrite = Overwrite::kAlways;
        const int refused = PrepareCamera(check, c.settings, true, c.choice.get());
        Start(c, refused, fresh, i, options_.overwrite == Overwrite::kAlways);
    }
    Publish();
    board_.Say("",
               "reloaded: " + std::to_string(started - changed) + " added, " +
                   std::to_string(removed) + " removed, " + std::to_string(changed) + " changed, " +
                   std::to_string(int(fresh.size()) - started) + " untouched",
               true, LogPriority::kNotice);
    notifier_.Ready(StatusLine());
}

int Run::Record() {
    if (!StartHttp()) return tstool::kExitUsage;
    for (size_t i = 0; i < plan_.cameras.size(); ++i) {
        cameras_.emplace_back();
        Camera& c = cameras_.back();
        c.settings = plan_.cameras[i];
        c.choice = std::move(plan_.choices[i]);
        // The first file passed CheckOutput: replacing it was allowed.
        Start(c, plan_.refused[i], plan_.cameras, i, true);
    }
    Publish();
    model_.ready_ = true;
    notifier_.Ready(StatusLine());
    mainBeat_ = std::chrono::steady_clock::now().time_since_epoch().count();
    notifier_.StartWatchdog([this] { return Alive(); });

    // Until every recorder ended: the progress lines, the signals, systemd's status.
    auto lastStatus = std::chrono::steady_clock::now();
    std::string statusShown;
    bool stopping = false;
    for (;;) {
        mainBeat_ = std::chrono::steady_clock::now().time_since_epoch().count();
        std::vector<CameraRecorder*> shown;
        bool anyRunning = false, alive = true;
        const auto now = std::chrono::steady_clock::now();
        for (Camera& c : cameras_) {
            if (c.running && c.recorder->Finished()) {
                c.thread.join();
                c.running = false;
            }
            anyRunning = anyRunning || c.running;
            if (c.running && now - c.recorder->Heartbeat() > kStuck) alive = false;
            if (c.current && c.recorder && c.running) shown.push_back(c.recorder.get());
        }
        recordersAlive_ = alive;
        if (!anyRunning) break;
        if (g_stop && !stopping) {
            stopping = true;
            notifier_.Stopping();
            for (Camera& c : cameras_) c.stop = true;
        }
        if (g_newSegment.exchange(false)) {
            board_.Say("", "new files (SIGUSR1)", false, LogPriority::kNotice);
            for (Camera& c : cameras_)
                if (c.running) c.recorder->NewSegment();
        }
        if (g_reload.exchange(false) && !g_stop) Reload();
        board_.Draw(shown);
        if (std::chrono::steady_clock::now() - lastStatus > std::chrono::seconds(5)) {
            const std::string line = StatusLine();
            if (line != statusShown) notifier_.Status(line);
            statusShown = line;
            lastStatus = std::chrono::steady_clock::now();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    notifier_.StopWatchdog();
    std::vector<CameraRecorder*> last;
    for (Camera& c : cameras_)
        if (c.current && c.recorder) last.push_back(c.recorder.get());
    if (plan_.named) board_.Draw(last);  // the cameras' last states, below their last words
    http_.Stop();

    std::vector<int> statuses;
    std::vector<nlohmann::json> list;
    for (const Camera& c : cameras_) {
        if (!c.current || !c.recorder) continue;
        const CameraRecorder& r = *c.recorder;
        statuses.push_back(r.Result().exitStatus);
        nlohmann::json j = CameraJson(r.Result(), r.Settings().output, r.Choice().shown);
        if (plan_.named) j["name"] = r.Settings().name;
        list.push_back(j);
    }
    const int status = FirstFailure(statuses);
    if (options_.json) {
        std::printf("%s\n", RecordingJson(list, plan_.named, status).dump().c_str());
        std::fflush(stdout);
    }
    cameras_.clear();
    return status;
}

}  // namespace

int RunRecording(const RecordOptions& options, RecordingPlan& plan) {
    HandleSignals(plan.named);
    CoInitialize(nullptr);
    TsRegisterDirectShowClasses();
    const bool show = !options.quiet &&
                      (options.progress == 1 || (options.progress < 0 && isatty(STDERR_FILENO)));
    ProgressBoard board(options.quiet, show, plan.named, stderr, StderrIsJournal());
    RouteTraceOutput(&board);
    int status = tstool::kExitOk;
    {
        Run run(options, plan, board);
        status = run.Record();
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    RouteTraceOutput(nullptr);
    return status;
}
