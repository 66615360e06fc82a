// tsrecord: the recorder. Records one camera from the command line, or the cameras of a config
// file in one process: per camera camera -> [rate cap] -> text overlay -> frame dropper -> sample
// grabber, each grabbed frame written with its sample time to H.264 files.
//
// The filters are created by class identifier: through the registry (register the modules with
// tsregsvr first), or with --registry-free straight from the modules in a folder (default: the
// modules folder of the installation or build). Camera settings not given keep the camera
// module's built-in ones; a camera URL of the user's own gets only the credentials given with
// it. Progress goes to stderr: one line per camera rewritten in place on a terminal, plain lines
// at changes otherwise.
//
// Each camera records on a thread of its own: frames reach its grabber callback on the camera's
// streaming thread and go through a bounded queue to the recorder thread, which alone drives
// that camera's encoder. A camera that fails ends its own recording only.
#include <signal.h>
#include <sys/ioctl.h>
#include <tessaro/tessaro.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "camera_config.h"
#include "camera_recorder.h"
#include "camera_url.h"
#include "command_line.h"
#include "output_check.h"
#include "process_hardening.h"

namespace {

const char kExitStatuses[] =
    "  0  recorded, with pictures from the camera (with --config: from every camera)\n"
    "  1  the toolkit failed (filters not registered or not found, graph)\n"
    "  2  bad usage (also a mistake in the config file)\n"
    "  3  the camera URL is not usable\n"
    "  4  the output cannot be written (exists, missing folder, not writable, extension)\n"
    "  5  not one camera picture arrived before the limit or --camera-timeout; the file is\n"
    "     finished (status pictures only, or no frames with --wait-camera)\n"
    "  6  writing the file failed while recording (disk full...); what was written is kept\n"
    "  With --config, the status of the first camera in the file that did not record.";

std::atomic<bool> g_stop{false};
void OnSignal(int) {
    g_stop = true;
}

// What applies to the whole process.
struct Options {
    std::string config;
    RecordLimits limits;
    bool registryFree = false;
    std::string moduleDir;
    Overwrite overwrite = Overwrite::kAsk;
    bool quiet = false, json = false;
    int progress = -1;  // -1: when stderr is a terminal; 0 off; 1 on
};

void TraceToStderr(const char* text, void*) {
    std::fputs(text, stderr);
}

// The terminal side of the recorders: their messages, and on a terminal one progress line per
// camera, redrawn in place below the messages. Thread-safe.
class ProgressBoard final : public RecorderReporter {
  public:
    ProgressBoard(bool quiet, bool show, bool named) : quiet_(quiet), show_(show), named_(named) {}

    bool ShowsProgress() const override { return show_; }

    void Say(const std::string& camera, const std::string& text, bool always) override {
        if (quiet_ && !always) return;
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
        std::fprintf(stderr, "tsrecord: %s%s\n", named_ ? (camera + ": ").c_str() : "",
                     text.c_str());
        std::fflush(stderr);
    }

    void Draw(const std::vector<CameraRecorder*>& recorders) {
        if (!show_ || quiet_) return;
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
        // One camera: one line rewritten in place. Several: a block of lines, one per camera,
        // redrawn below the messages.
        const bool single = !named_ && recorders.size() == 1;
        // Its last words replace the one line for good.
        if (single && recorders.front()->Finished()) return;
        // A line longer than the terminal would wrap and the block would be redrawn a line
        // off, so each is cut to the width (where it is known).
        winsize size{};
        const size_t width =
            ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 0;
        for (const CameraRecorder* r : recorders) {
            const CameraProgress p = r->Progress();
            const double rate = p.seconds > 0 ? p.bytes * 8 / p.seconds / 1e6 : 0;
            char counts[200];
            std::snprintf(counts, sizeof counts,
                          "  in %.1f fps  frames %llu  dropped %llu  %s  %.2f Mbit/s  time %.1f s",
                          p.cameraFps, static_cast<unsigned long long>(p.frames),
                          static_cast<unsigned long long>(p.dropped), HumanBytes(p.bytes).c_str(),
                          rate, p.seconds);
            std::string line = (named_ ? r->Settings().name + ": " : "") +
                               (p.state.empty() ? "starting" : p.state) + counts;
            if (width && line.size() > width) {
                size_t cut = width;
                while (cut > 0 && (uint8_t(line[cut]) & 0xC0) == 0x80) --cut;  // UTF-8 boundary
                line.resize(cut);
            }
            std::fprintf(stderr, "%s%s\033[K%s", single ? "\r" : "", line.c_str(),
                         single ? "" : "\n");
        }
        lines_ = single ? 0 : recorders.size();
        singleShown_ = single && !recorders.empty();
        std::fflush(stderr);
    }

    // A trace line of the toolkit (-v), written whole above the progress lines instead of
    // onto them; a piece without its line end waits for the rest.
    void Trace(const char* text) {
        std::lock_guard<std::mutex> lock(mutex_);
        pendingTrace_ += text;
        const size_t end = pendingTrace_.rfind('\n');
        if (end == std::string::npos) return;
        Clear();
        std::fwrite(pendingTrace_.data(), 1, end + 1, stderr);
        pendingTrace_.erase(0, end + 1);
        std::fflush(stderr);
    }
    // Ends a trace line still waiting for its end.
    void FlushTrace() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pendingTrace_.empty()) return;
        Clear();
        std::fprintf(stderr, "%s\n", pendingTrace_.c_str());
        pendingTrace_.clear();
        std::fflush(stderr);
    }
    static void TraceHook(const char* text, void* board) {
        static_cast<ProgressBoard*>(board)->Trace(text);
    }

  private:
    // Takes the progress lines off the screen. With mutex_ held.
    void Clear() {
        if (singleShown_) std::fputs("\r\033[K", stderr);
        if (lines_) std::fprintf(stderr, "\033[%zuF\033[J", lines_);
        lines_ = 0;
        singleShown_ = false;
    }

    const bool quiet_, show_, named_;
    std::mutex mutex_;          // guards lines_ and the writes to stderr
    size_t lines_ = 0;          // progress lines on the screen above the cursor
    bool singleShown_ = false;  // the one camera's line is on the screen, cursor at its end
    std::string pendingTrace_;  // with mutex_: a trace line still without its end
};

nlohmann::json CameraJson(const CameraRecorder& r) {
    const Summary& s = r.Result();
    nlohmann::json j;
    j["output"] = s.files.empty() ? r.Settings().output : s.files.front().path;
    nlohmann::json files = nlohmann::json::array();
    for (const SegmentedOutput::File& f : s.files)
        files.push_back({{"path", f.path}, {"frames", f.frames}, {"whole", SUCCEEDED(f.result)}});
    j["files"] = files;
    j["camera_url"] = r.Choice().shown;
    j["result"] = s.result;
    j["exit_status"] = s.exitStatus;
    j["frames"] = s.frames;
    j["camera_frames"] = s.cameraFrames;
    j["dropped"] = s.dropped;
    j["seconds"] = std::round(s.seconds * 1000) / 1000;
    j["bytes"] = uint64_t(s.bytes);
    j["camera_state"] = s.cameraState;
    j["last_error"] = s.lastError;
    j["write_error"] = s.writeError;
    return j;
}

// The camera's URL and credentials as the filter takes them; false after saying why.
int ChooseCamera(const CameraSettings& settings, bool named, CameraChoice* camera) {
    const std::string who = named ? settings.name + ": " : "";
    if (settings.hasUrl) {
        tstool::CameraUrl url;
        std::string error;
        if (!tstool::ParseCameraUrl(settings.url, settings.streamPath, &url, &error)) {
            tstool::Wipe(url.password);
            tstool::Complain("tsrecord",
                             who + tstool::UrlWithoutUserinfo(settings.url) + ": " + error);
            return kExitBadUrl;
        }
        camera->setUrl = true;
        camera->baseUrl = url.baseUrl;
        camera->streamPath = url.streamPath;
        camera->shown = url.shown;
        if (url.hasUserinfo) {
            camera->setCredentials = true;
            camera->user = url.user;
            camera->password = std::move(url.password);
        }
        tstool::Wipe(url.password);
    }
    if (!settings.passwordEnv.empty()) {
        const char* value = std::getenv(settings.passwordEnv.c_str());
        if (!value) {
            tstool::Complain("tsrecord", who + "the environment variable " + settings.passwordEnv +
                                             " is not set");
            return tstool::kExitUsage;
        }
        camera->setCredentials = true;
        camera->user = settings.user;
        camera->password = std::string(value);
    }
    return tstool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    tstool::DisableCoreDumps();
    Options options;
    CameraSettings cli;
    std::string labelAt, labelColor, labelBg;
    bool verbose = false;
    CLI::App app{
        "Records MJPEG network cameras through the Tessaro filters (camera, text label, "
        "one-in-N frame dropper) to H.264 files; the container follows the extension "
        "(.mp4, .mkv, .mov, .avi, .ts). One camera from the options, or several in one "
        "process from --config. Ctrl-C stops and finishes the files.",
        "tsrecord"};
    tstool::SetUpCommandLine(app, kExitStatuses);
    auto* output = app.add_option(
        "OUTPUT", cli.output,
        "the file to write; strftime tokens (%Y%m%d-%H%M%S) are replaced by the file's start");
    auto* config = app.add_option(
        "--config", options.config,
        "TOML file of the cameras to record in this process ([defaults] and [[camera]] tables "
        "with the per-camera options as keys; see the README); per-camera options given on the "
        "command line are defaults that the file overrides");
    output->excludes(config);
    app.add_option(
        "--url", cli.url,
        "camera URL as pasted (http://[user:password@]host:port/path?query); default: the "
        "camera module's built-in camera");
    auto* user = app.add_option("--user", cli.user, "user name for the camera");
    auto* env = app.add_option("--password-env", cli.passwordEnv,
                               "name of the environment variable holding the password; wins "
                               "over the URL's user:password@");
    user->needs(env);
    env->needs(user);
    app.add_option("--stream-path", cli.streamPath,
                   "stream path appended to a --url that ends in '/'");
    app.add_option(
        "--label", cli.label.text,
        "label text, strftime tokens allowed (\"Door %Y-%m-%d %H:%M:%S\" is updated every "
        "second); empty for none");
    app.add_option("--label-at", labelAt, "X,Y: the label box's top-left corner in pixels")
        ->default_str("10,10");
    app.add_option("--label-color", labelColor,
                   "text colour: a name, #RRGGBB or #RRGGBBAA, optionally @opacity (0-1)")
        ->default_str("white");
    app.add_option("--label-bg", labelBg, "box colour, as --label-color; \"transparent\" for none")
        ->default_str("black");
    app.add_option("--font", cli.label.font,
                   "font family of the label; one that is not installed is refused");
    app.add_option("--font-size", cli.label.fontSize, "points")->check(CLI::Range(1, 500));
    app.add_option("--every", cli.every, "keep one frame in N (frame dropper)")
        ->check(CLI::Range(1L, 100000L));
    app.add_option("--fps", cli.fps,
                   "rate cap: most camera pictures a second taken (0: every picture the camera "
                   "sends)")
        ->check(CLI::Range(0.0, 120.0));
    app.add_option("--segment", cli.segment,
                   "start a new file every S seconds of frame time (0: one file); name "
                   "them with strftime tokens in OUTPUT; not into .avi, which cannot start late")
        ->check(CLI::Range(0.0, 1e7));
    app.add_option("--camera-timeout", cli.cameraTimeout,
                   "seconds to wait for the first camera picture before giving up (0: no limit)")
        ->check(CLI::Range(0.0, 1e7));
    app.add_flag("--wait-camera", cli.waitCamera,
                 "start the file, and the --seconds count, at the first camera picture (no leading "
                 "status pictures; it is the file's time 0)");
    auto* seconds =
        app.add_option("--seconds", options.limits.seconds, "stop after S seconds (0: no limit)")
            ->check(CLI::Range(0.0, 1e7));
    auto* frames = app.add_option("--frames", options.limits.frames,
                                  "stop after N frames, per camera (0: no limit)")
                       ->check(CLI::Range(0L, 1000000000L));
    seconds->excludes(frames);
    auto* registryFree = app.add_flag("--registry-free", options.registryFree,
                                      "load the filter modules from a folder, not the registry");
    app.add_option("--modules", options.moduleDir,
                   "folder of the filter modules for --registry-free (default: the "
                   "installation's)")
        ->needs(registryFree);
    auto* yes = app.add_flag_callback(
        "-y,--overwrite", [&] { options.overwrite = Overwrite::kAlways; },
        "overwrite existing output files");
    auto* no = app.add_flag_callback(
        "-n,--no-overwrite", [&] { options.overwrite = Overwrite::kNever; },
        "never overwrite an existing output file");
    yes->excludes(no);
    auto* progress = app.add_flag_callback(
        "--progress", [&] { options.progress = 1; },
        "show the progress lines even when stderr is no terminal");
    auto* noProgress = app.add_flag_callback(
        "--no-progress", [&] { options.progress = 0; },
        "plain lines at changes, even on a terminal");
    progress->excludes(noProgress);
    app.add_flag("-q,--quiet", options.quiet, "print only errors");
    app.add_flag("-v,--verbose", verbose,
                 "also print the camera URL tried and the toolkit's trace lines");
    app.add_flag("--json", options.json,
                 "print one JSON summary on stdout at the end: output, files (path, frames, "
                 "whole), camera_url, result, exit_status, frames, camera_frames, dropped, "
                 "seconds, bytes, camera_state, last_error (the camera reader's error code), "
                 "write_error; with --config: result, exit_status "
                 "and cameras, a list of those objects with the camera's name");
    if (const int status = tstool::ParseCommandLine(app, argc, argv); status >= 0) return status;
    if (options.config.empty() && cli.output.empty()) {
        tstool::Complain("tsrecord", "OUTPUT or --config is required (see --help)");
        return tstool::kExitUsage;
    }
    options.limits.verbose = verbose;
    cli.hasUrl = app.count("--url") > 0;
    // Each bad value is named with its option, as the parser names the others.
    const std::string colours =
        "' is not a colour (a name such as white or transparent, #RRGGBB or #RRGGBBAA, "
        "optionally @opacity from 0 to 1)";
    std::string bad;
    if (!labelAt.empty() && !ParsePosition(labelAt, &cli.label.x, &cli.label.y))
        bad = "--label-at: '" + labelAt + "' is not X,Y (two integers from -10000 to 10000)";
    else if (!labelColor.empty() && !ParseColor(labelColor, &cli.label.color))
        bad = "--label-color: '" + labelColor + colours;
    else if (!labelBg.empty() && !ParseColor(labelBg, &cli.label.background))
        bad = "--label-bg: '" + labelBg + colours;
    else if (cli.segment > 0 && cli.segment < 1)
        bad = "--segment: a segment is at least 1 second (0 for one file)";
    else if (cli.label.font.empty())
        bad = "--font: a font family is needed";
    if (!bad.empty()) {
        tstool::Complain("tsrecord", bad);
        return tstool::kExitUsage;
    }
    if (verbose && !std::getenv("TS_DEBUG_OUTPUT")) TsSetDebugOutputHook(TraceToStderr, nullptr);

    std::vector<CameraSettings> cameras;
    const bool named = !options.config.empty();
    if (named) {
        std::string error;
        if (!LoadCameraConfig(options.config, cli, &cameras, &error)) {
            tstool::Complain("tsrecord", error);
            return tstool::kExitUsage;
        }
    } else {
        cli.name = "camera";
        cameras.push_back(cli);
    }
    for (const CameraSettings& settings : cameras)
        if (settings.segment > 0 && !CanStartLate(settings.output)) {
            tstool::Complain("tsrecord",
                             (named ? settings.name + ": segment: " : "--segment: ") +
                                 "an AVI file cannot start late (each file after the first would "
                                 "begin with empty frames for the time before it): use .mkv, "
                                 ".mp4, .mov or .ts");
            return tstool::kExitUsage;
        }
    for (const CameraSettings& settings : cameras)
        if (!settings.label.text.empty() && !FontFamilyInstalled(settings.label.font)) {
            tstool::Complain("tsrecord", (named ? settings.name + ": font: " : "--font: ") +
                                             "no font family '" + settings.label.font +
                                             "' is installed ('fc-list : family' lists them)");
            return tstool::kExitUsage;
        }
    // What keeps a camera from starting (its URL, its password variable, its output) is said
    // at once. One camera alone ends the program so; of a config file's cameras, only that one
    // is left out and the others record.
    std::vector<std::unique_ptr<CameraChoice>> choices;
    std::vector<int> refused(cameras.size(), tstool::kExitOk);
    for (size_t i = 0; i < cameras.size(); ++i) {
        const CameraSettings& settings = cameras[i];
        choices.push_back(std::make_unique<CameraChoice>());
        refused[i] = ChooseCamera(settings, named, choices.back().get());
        if (refused[i] == tstool::kExitOk) {
            const std::string first = FormatTime(settings.output, std::time(nullptr));
            if (const std::string problem = CheckOutput(first, options.overwrite);
                !problem.empty()) {
                tstool::Complain("tsrecord",
                                 (named ? settings.name + ": " : "") + first + ": " + problem);
                refused[i] = kExitOutput;
            }
        }
        // With --json one camera that cannot start still gets its summary ("not started").
        if (refused[i] != tstool::kExitOk && !named && !options.json) return refused[i];
    }

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Past a file size limit a write then fails with EFBIG, reported like a full disk, instead
    // of the signal ending the process with the file unfinished.
    signal(SIGXFSZ, SIG_IGN);

    CoInitialize(nullptr);
    TsRegisterDirectShowClasses();
    const bool show = !options.quiet &&
                      (options.progress == 1 || (options.progress < 0 && isatty(STDERR_FILENO)));
    ProgressBoard board(options.quiet, show, named);
    const bool traceThroughBoard = verbose && !std::getenv("TS_DEBUG_OUTPUT");
    if (traceThroughBoard) TsSetDebugOutputHook(ProgressBoard::TraceHook, &board);
    int status = tstool::kExitOk;
    {
        TsHost::FilterLoader loader(options.registryFree
                                        ? (options.moduleDir.empty()
                                               ? TsHost::FilterLoader::DefaultModuleDir()
                                               : options.moduleDir)
                                        : std::string());
        // In the order of the cameras; those that could not start are not run.
        std::vector<std::unique_ptr<CameraRecorder>> all;
        std::vector<CameraRecorder*> recorders;
        for (size_t i = 0; i < cameras.size(); ++i) {
            all.push_back(
                std::make_unique<CameraRecorder>(cameras[i], *choices[i], loader, options.limits,
                                                 board, options.overwrite == Overwrite::kAlways));
            if (refused[i] != tstool::kExitOk) all.back()->Refuse(refused[i]);
            // The first file passed CheckOutput: replacing it was allowed.
            else if (all.back()->Build(true))
                recorders.push_back(all.back().get());
        }
        std::vector<std::thread> threads;
        for (CameraRecorder* recorder : recorders)
            threads.emplace_back([recorder] { recorder->Run(g_stop); });
        std::atomic<size_t> running{threads.size()};
        // The progress lines, until every recorder ended.
        std::thread watcher([&] {
            while (running > 0) {
                board.Draw(recorders);
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        });
        for (std::thread& t : threads) {
            t.join();
            --running;
        }
        watcher.join();
        if (named) board.Draw(recorders);  // the cameras' last states, below their last words

        // The first camera that did not record gives the status.
        nlohmann::json list = nlohmann::json::array();
        for (const auto& recorder : all) {
            if (status == tstool::kExitOk) status = recorder->Result().exitStatus;
            nlohmann::json j = CameraJson(*recorder);
            if (named) j["name"] = recorder->Settings().name;
            list.push_back(j);
        }
        if (options.json) {
            nlohmann::json j = named ? nlohmann::json{{"cameras", list}} : list.front();
            if (named) {
                j["exit_status"] = status;
                j["result"] = status == tstool::kExitOk ? "done" : "failed";
            }
            std::printf("%s\n", j.dump().c_str());
            std::fflush(stdout);
        }
        recorders.clear();
        all.clear();
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    if (traceThroughBoard) {
        TsSetDebugOutputHook(TraceToStderr, nullptr);
        board.FlushTrace();
    }
    return status;
}
