// tsrecord: the recorder. Builds camera -> [rate cap] -> text overlay -> frame dropper -> sample
// grabber, runs the graph and writes every grabbed frame with its sample time to an H.264 file.
//
// The filters are created by class identifier: through the registry (register the modules with
// tsregsvr first), or with --registry-free straight from the modules in a folder (default: the
// modules folder of the build or installation beside this program). Camera settings not given
// keep the camera module's built-in ones; a camera URL of the user's own gets only the
// credentials given with it. The label is drawn in white on its box at (10, 10); an empty label
// draws none. Progress goes to stderr: one line rewritten in place on a terminal, plain lines
// at changes otherwise.
//
// Frames reach the grabber callback on the streaming thread and are handed through a bounded
// queue to the main thread, which alone drives the encoder from Init to Finish: the encoder is
// single-threaded, and encoding off the streaming thread keeps x264's pace out of the capture.
#include <signal.h>
#include <sys/stat.h>
#include <tessaro/tessaro.h>
#include <tsencoder/streaming_encoder.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "camera_monitor.h"
#include "camera_url.h"
#include "command_line.h"
#include "filter_loader.h"
#include "frame_sink.h"
#include "output_check.h"
#include "process_hardening.h"
#include "sample_pacer.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr LONG kLabelX = 10;
constexpr LONG kLabelY = 10;
constexpr DWORD kLabelColor = 0xFFFFFFFF;

// Exit statuses beyond the common ones (0, 1 toolkit failure, 2 usage).
constexpr int kExitBadUrl = 3;
constexpr int kExitOutput = 4;
constexpr int kExitNoCamera = 5;
constexpr int kExitWriteFailed = 6;

const char kExitStatuses[] =
    "  0  recorded, with pictures from the camera\n"
    "  1  the toolkit failed (filters not registered or not found, graph)\n"
    "  2  bad usage\n"
    "  3  the camera URL is not usable\n"
    "  4  the output cannot be written (exists, missing folder, not writable, extension)\n"
    "  5  not one camera picture arrived before the limit or --camera-timeout; the file is\n"
    "     finished (status pictures only, or no frames with --wait-camera)\n"
    "  6  writing the file failed while recording (disk full...); what was written is kept";

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

struct Options {
    std::string url, user, passwordEnv, streamPath = "MJPEG.CGI", output;
    bool hasUrl = false, hasUser = false;
    std::string label = "Tessaro";
    long every = 10;
    double fps = 0;  // 0: no rate cap
    double seconds = 0;  // 0: no limit
    long frames = 0;     // 0: no limit
    double cameraTimeout = 10;  // 0: no limit
    bool waitCamera = false;
    bool registryFree = false;
    std::string moduleDir;
    Overwrite overwrite = Overwrite::kAsk;
    bool quiet = false, verbose = false, json = false;
    int progress = -1;  // -1: when stderr is a terminal; 0 off; 1 on
};

// The camera settings the tool hands the filter: given ones replace the built-in ones.
struct CameraChoice {
    bool setUrl = false;
    std::string baseUrl, streamPath, shown;
    bool setCredentials = false;
    std::string user;
    tstool::Secret password;
};

// The modules folder beside this program: build/modules from build/bin, or
// lib/tessaro/modules of an installation.
std::string DefaultModuleDir() {
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return "modules";
    const std::filesystem::path root = exe.parent_path().parent_path();
    for (const auto& candidate : {root / "modules", root / "lib" / "tessaro" / "modules"})
        if (std::filesystem::exists(candidate / "TsMjpgClient.so", ec)) return candidate.string();
    return (root / "modules").string();
}

IPin* FindPin(IBaseFilter* filter, PIN_DIRECTION dir) {
    ComPtr<IEnumPins> pins;
    if (!filter || FAILED(filter->EnumPins(pins.ReleaseAndGetAddressOf()))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        pin->QueryDirection(&d);
        pin->Release();  // the filter keeps its pins alive
        if (d == dir) return pin;
    }
    return nullptr;
}

bool Fail(const std::string& what, HRESULT hr) {
    std::fprintf(stderr, "tsrecord: %s (0x%08X %s)\n", what.c_str(), unsigned(hr),
                 TsHResultText(hr));
    const std::string problem = TsRegistryLastProblem();
    if (!problem.empty()) std::fprintf(stderr, "tsrecord: %s\n", problem.c_str());
    return false;
}

// Copies a UTF-8 setting into a fixed wide buffer; false when it does not fit.
bool Store(const std::string& value, WCHAR* buffer, size_t capacity) {
    const std::u16string wide = TsUtf8ToUtf16(value);
    if (wide.size() + 1 > capacity) return false;
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return true;
}

// Converts the grabbed RGB24 frame (bottom row first) into the top-down 32-bit picture the
// encoder takes (it flips the rows itself).
void ToTopDownRgb32(const std::vector<BYTE>& src, std::vector<BYTE>* dst) {
    for (int y = 0; y < kHeight; ++y) {
        const BYTE* s = &src[size_t(kHeight - 1 - y) * kWidth * 3];
        BYTE* d = &(*dst)[size_t(y) * kWidth * 4];
        for (int x = 0; x < kWidth; ++x, s += 3, d += 4) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
            d[3] = 0xFF;
        }
    }
}

std::string HumanBytes(double bytes) {
    char text[32];
    if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
    return text;
}

double FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
}

void TraceToStderr(const char* text, void*) {
    std::fputs(text, stderr);
}

// What the recording did, for the last line and --json.
struct Summary {
    uint64_t frames = 0;        // written to the file
    uint64_t cameraFrames = 0;  // of them, camera pictures (not status pictures)
    uint64_t dropped = 0;       // grabbed but not written (queue full)
    double seconds = 0;
    double bytes = 0;
    std::string cameraState;
    DWORD lastError = 0;
    std::string result;  // "done", "interrupted", "no camera picture", "write failed"
    std::string writeError;  // the cause of a failed write
    int exitStatus = 0;
};

class Recorder {
  public:
    Recorder(const Options& options, CameraChoice& camera)
        : options_(options),
          camera_(camera),
          loader_(options.registryFree
                      ? (options.moduleDir.empty() ? DefaultModuleDir() : options.moduleDir)
                      : std::string()) {}
    ~Recorder() {
        if (control_) control_->Stop();
        if (grabber_) grabber_->SetCallback(nullptr, 0);
        if (graph_)
            for (auto* f : {&cameraFilter_, &pacer_, &overlay_, &dropper_, &grabberFilter_})
                if (*f) graph_->RemoveFilter(f->Get());
    }

    bool Build();
    int Run();
    const Summary& Result() const { return summary_; }

  private:
    bool Configure();
    bool ShowProgress() const {
        return !options_.quiet && (options_.progress == 1 ||
                                   (options_.progress < 0 && isatty(STDERR_FILENO)));
    }
    // The one-line progress on a terminal, rewritten in place.
    void ProgressLine(double seconds);
    // A plain line at a change, when there is no progress line; always with last.
    void Say(const std::string& text, bool always = false);

    const Options& options_;
    CameraChoice& camera_;
    FilterLoader loader_;  // declared first: destroyed after every filter below
    FrameSink sink_;       // outlives the grabber's use of it
    CameraMonitor monitor_;
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBaseFilter> cameraFilter_, pacer_, overlay_, dropper_, grabberFilter_;
    ComPtr<ISampleGrabber> grabber_;
    Summary summary_;
    bool progressShown_ = false;
};

bool Recorder::Configure() {
    ComPtr<IMjpgClientStream> stream;
    IPin* capture = FindPin(cameraFilter_.Get(), PINDIR_OUTPUT);
    HRESULT hr = capture ? capture->QueryInterface(IID_IMjpgClientStream, stream.AsVoidOut())
                         : E_NOINTERFACE;
    if (FAILED(hr)) return Fail("the camera's capture pin has no IMjpgClientStream", hr);
    monitor_.Attach(capture);
    // Start from the module's built-in settings; only what was given replaces them.
    WCHAR url[TS_CAMERA_URL_CAPACITY] = {}, user[TS_CAMERA_FIELD_CAPACITY] = {},
          pass[TS_CAMERA_FIELD_CAPACITY] = {}, path[TS_CAMERA_FIELD_CAPACITY] = {};
    stream->GetSettings(url, user, pass, path);
    bool fits = true;
    if (camera_.setUrl) {
        fits &= Store(camera_.baseUrl, url, TS_CAMERA_URL_CAPACITY);
        fits &= Store(camera_.streamPath, path, TS_CAMERA_FIELD_CAPACITY);
        // A camera of the user's own never gets the module's built-in credentials.
        if (!camera_.setCredentials) {
            user[0] = 0;
            explicit_bzero(pass, sizeof pass);
        }
    }
    if (camera_.setCredentials) {
        fits &= Store(camera_.user, user, TS_CAMERA_FIELD_CAPACITY);
        fits &= Store(camera_.password.Value(), pass, TS_CAMERA_FIELD_CAPACITY);
    }
    if (!fits) {
        explicit_bzero(pass, sizeof pass);
        return Fail("a camera setting is too long", E_INVALIDARG);
    }
    hr = stream->SetSettings(url, user, pass, path);
    explicit_bzero(pass, sizeof pass);
    camera_.password = std::string();
    if (FAILED(hr)) return Fail("cannot set the camera settings", hr);

    ComPtr<ITextAdditor> label;
    hr = overlay_.As(IID_ITextAdditor, &label);
    if (FAILED(hr)) return Fail("the overlay has no ITextAdditor", hr);
    hr = options_.label.empty()
             ? label->ClearText()
             : label->SetText(TsUtf8ToUtf16(options_.label).c_str(), kLabelX, kLabelY, kLabelColor);
    if (FAILED(hr)) return Fail("cannot set the label", hr);

    ComPtr<IFrameDropper> interval;
    hr = dropper_.As(IID_IFrameDropper, &interval);
    if (SUCCEEDED(hr)) hr = interval->SetFrameInterval(LONG(options_.every));
    if (FAILED(hr)) return Fail("cannot set the frame interval", hr);
    return true;
}

bool Recorder::Build() {
    struct Made {
        REFCLSID clsid;
        const char* module;
        ComPtr<IBaseFilter>* filter;
    };
    for (const Made& m : {Made{CLSID_TsMjpgClient, "TsMjpgClient.so", &cameraFilter_},
                          Made{CLSID_TsTextWriter, "TsTextWriter.so", &overlay_},
                          Made{CLSID_TsDropper, "TsDropper.so", &dropper_}}) {
        const HRESULT hr = loader_.Create(m.clsid, m.module, m.filter);
        if (FAILED(hr)) return Fail(loader_.LastError(), hr);
    }
    if (!Configure()) return false;

    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, graph_.AsVoidOut());
    if (SUCCEEDED(hr)) hr = graph_.As(IID_IMediaControl, &control_);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              grabberFilter_.AsVoidOut());
    if (SUCCEEDED(hr)) hr = grabberFilter_.As(IID_ISampleGrabber, &grabber_);
    if (FAILED(hr)) return Fail("cannot create the graph and the sample grabber", hr);
    if (options_.fps > 0) {
        CSamplePacer* pacer = CSamplePacer::Create(options_.fps);
        if (!pacer) return Fail("cannot create the rate cap", E_OUTOFMEMORY);
        hr = pacer->NonDelegatingQueryInterface(IID_IBaseFilter, pacer_.AsVoidOut());
        pacer->NonDelegatingRelease();
        if (FAILED(hr)) return Fail("cannot create the rate cap", hr);
    }

    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    grabber_->SetMediaType(&type);
    sink_.SetMonitor(&monitor_);
    grabber_->SetCallback(&sink_, 0);

    std::vector<std::pair<IBaseFilter*, const char16_t*>> chain{{cameraFilter_.Get(), u"Camera"}};
    if (pacer_) chain.emplace_back(pacer_.Get(), u"Rate cap");
    chain.insert(chain.end(), {{overlay_.Get(), u"Overlay"},
                               {dropper_.Get(), u"Dropper"},
                               {grabberFilter_.Get(), u"Grabber"}});
    for (const auto& [filter, name] : chain) {
        hr = graph_->AddFilter(filter, name);
        if (FAILED(hr)) return Fail("cannot add a filter to the graph", hr);
    }
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        hr = graph_->Connect(FindPin(chain[i].first, PINDIR_OUTPUT),
                             FindPin(chain[i + 1].first, PINDIR_INPUT));
        if (FAILED(hr))
            return Fail("cannot connect " + TsUtf16ToUtf8(chain[i].second) + " to " +
                            TsUtf16ToUtf8(chain[i + 1].second),
                        hr);
    }
    return true;
}

void Recorder::ProgressLine(double seconds) {
    if (!ShowProgress()) return;
    const CameraSnapshot camera = monitor_.Snapshot();
    summary_.bytes = FileSize(options_.output);
    const double rate = seconds > 0 ? summary_.bytes * 8 / seconds / 1e6 : 0;
    std::fprintf(stderr,
                 "\r%s  in %.1f fps  frames %llu  dropped %llu  %s  %.2f Mbit/s  time %.1f s\033[K",
                 camera.Describe().c_str(), monitor_.CameraRate(),
                 static_cast<unsigned long long>(summary_.frames),
                 static_cast<unsigned long long>(sink_.Lost()), HumanBytes(summary_.bytes).c_str(),
                 rate, seconds);
    std::fflush(stderr);
    progressShown_ = true;
}

void Recorder::Say(const std::string& text, bool always) {
    if (options_.quiet && !always) return;
    if (progressShown_) std::fputs("\r\033[K", stderr);
    progressShown_ = false;
    std::fprintf(stderr, "tsrecord: %s\n", text.c_str());
    std::fflush(stderr);
}

// The text for a failed write, from the encoder's HRESULT: the disk's own words when it is one.
std::string WriteFailureText(HRESULT hr) {
    // Win32 codes of the disk failures the encoder reports.
    constexpr DWORD kDiskFull = 112, kFileTooLarge = 223, kWriteFault = 29;
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) {
        switch (HRESULT_CODE(hr)) {
            case kDiskFull: return "no space left on device";
            case kFileTooLarge: return "file too large (file size limit)";
            case kWriteFault: return "write fault";
            default: break;
        }
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
    return std::string(TsHResultText(hr)) + " (" + code + ")";
}

int Recorder::Run() {
    TsEncoder::StreamingEncoder encoder;
    if (encoder.Init(TsUtf8ToUtf16(options_.output)) != 1) {
        std::string reason = CheckOutput(options_.output, Overwrite::kAlways);
        if (reason.empty()) reason = WriteFailureText(encoder.LastError());
        Say("cannot write " + options_.output + ": " + reason, true);
        summary_.result = "output failed";
        return summary_.exitStatus = kExitOutput;
    }
    std::vector<BYTE> pixels(size_t(kWidth) * kHeight * 4);
    Gdiplus::Bitmap bitmap(kWidth, kHeight, kWidth * 4, Gdiplus::PixelFormat32bppRGB,
                           pixels.data());

    HRESULT hr = control_->Run();
    if (FAILED(hr)) {
        Fail("cannot run the graph", hr);
        encoder.Finish();
        summary_.result = "graph failed";
        return summary_.exitStatus = tstool::kExitFailure;
    }
    if (options_.verbose && camera_.setUrl) Say("camera " + camera_.shown);
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    auto lastProgress = started;
    auto done = [&] {
        return (options_.frames && summary_.frames >= uint64_t(options_.frames)) ||
               (options_.seconds > 0 && elapsed() >= options_.seconds);
    };
    // Sample times restart with each run of the graph; after a pause for the back-off the
    // file's times continue from the wall-clock time of the new run.
    REFERENCE_TIME timeOffset = 0;
    // The capture pin stamps each sample from its fill to the next, so a sample filled right
    // after a held-up one spans next to no time. Containers that keep milliseconds (MKV) would
    // refuse its neighbour; keep frames at least a millisecond apart.
    constexpr REFERENCE_TIME kMinSpacing = 10000;
    bool haveLast = false;
    REFERENCE_TIME lastStart = 0;
    auto keep = [&](GrabbedFrame& f) {
        // With --wait-camera the file starts at the first camera picture.
        if (options_.waitCamera && !summary_.cameraFrames && f.status) return false;
        f.start += timeOffset;
        if (haveLast && f.start < lastStart + kMinSpacing) return false;
        haveLast = true;
        lastStart = f.start;
        return true;
    };
    HRESULT writeError = S_OK;
    auto write = [&](const GrabbedFrame& f) {
        ToTopDownRgb32(f.bytes, &pixels);
        encoder.EncodeFrame(bitmap, uint64_t(f.start));
        writeError = encoder.LastError();
        if (FAILED(writeError)) return;  // that frame is not in the file
        ++summary_.frames;
        if (!f.status) ++summary_.cameraFrames;
    };
    // Back-off after the camera refused the request: the graph stops (no more requests), waits,
    // then runs again; 1 s, doubling up to 30 s, reset by a camera picture.
    double backoff = 1;
    LONGLONG cameraFramesBefore = 0;  // camera pictures of earlier runs of the graph
    GrabbedFrame frame;
    std::string lastState;
    bool cameraTimedOut = false;
    while (!g_stop && !done() && SUCCEEDED(writeError)) {
        if (sink_.Pop(&frame, std::chrono::milliseconds(50)) && keep(frame)) write(frame);
        const CameraSnapshot camera = monitor_.Snapshot();
        const bool anyCameraPicture = summary_.cameraFrames || cameraFramesBefore ||
                                      camera.cameraFrames;
        if (camera.known && !anyCameraPicture && options_.cameraTimeout > 0 &&
            elapsed() >= options_.cameraTimeout) {
            cameraTimedOut = true;
            break;
        }
        if (camera.cameraFrames) backoff = 1;
        if (camera.Refused()) {
            control_->Stop();
            cameraFramesBefore += camera.cameraFrames;
            // What the stopped run grabbed still belongs to the file.
            while (SUCCEEDED(writeError) && !done() && sink_.Pop(&frame, std::chrono::milliseconds(0)))
                if (keep(frame)) write(frame);
            const std::string why = camera.lastError == 90008
                                        ? "the camera refused the request (HTTP status not 200: "
                                          "wrong user name or password?)"
                                        : "the camera refused the login";
            char next[64];
            std::snprintf(next, sizeof next, "; next try in %.0f s", backoff);
            Say(why + next);
            const auto resume = Clock::now() + std::chrono::duration<double>(backoff);
            while (!g_stop && !done() && Clock::now() < resume &&
                   !(options_.cameraTimeout > 0 && !anyCameraPicture &&
                     elapsed() >= options_.cameraTimeout))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            backoff = std::min(backoff * 2, 30.0);
            if (g_stop || done()) break;
            if (options_.cameraTimeout > 0 && !anyCameraPicture &&
                elapsed() >= options_.cameraTimeout) {
                cameraTimedOut = true;
                break;
            }
            monitor_.Restart();
            timeOffset = REFERENCE_TIME(elapsed() * 1e7);
            hr = control_->Run();
            if (FAILED(hr)) {
                Fail("cannot run the graph again", hr);
                break;
            }
            continue;
        }
        if (Clock::now() - lastProgress > std::chrono::milliseconds(200)) {
            monitor_.Sample();
            if (ShowProgress()) {
                ProgressLine(elapsed());
            } else if (camera.known && camera.Describe() != lastState) {
                Say("camera " + camera.Describe());
            }
            lastState = camera.Describe();
            lastProgress = Clock::now();
        }
    }
    summary_.seconds = elapsed();
    control_->Stop();
    // Frames grabbed before the stop still belong to the recording, up to a frame limit.
    while (SUCCEEDED(writeError) && (!options_.frames || summary_.frames < uint64_t(options_.frames)) &&
           sink_.Pop(&frame, std::chrono::milliseconds(0)))
        if (keep(frame)) write(frame);
    // Finishing after a failed write still closes what was written, so it stays playable.
    encoder.Finish();
    if (SUCCEEDED(writeError)) writeError = encoder.LastError();
    const CameraSnapshot camera = monitor_.Snapshot();
    summary_.cameraState = camera.Describe();
    summary_.lastError = camera.lastError;
    summary_.dropped = sink_.Lost() + uint64_t(camera.droppedAtPin);
    summary_.bytes = FileSize(options_.output);
    if (progressShown_) ProgressLine(summary_.seconds);

    char counts[160];
    std::snprintf(counts, sizeof counts, "%llu frames (%llu from the camera), %s, %.1f s",
                  static_cast<unsigned long long>(summary_.frames),
                  static_cast<unsigned long long>(summary_.cameraFrames),
                  HumanBytes(summary_.bytes).c_str(), summary_.seconds);
    if (FAILED(writeError)) {
        summary_.result = "write failed";
        summary_.writeError = WriteFailureText(writeError);
        Say("writing " + options_.output + " failed: " + summary_.writeError +
                "; stopped after " + counts,
            true);
        return summary_.exitStatus = kExitWriteFailed;
    }
    const bool noCamera = camera.known ? summary_.cameraFrames == 0 : summary_.frames == 0;
    if (noCamera) {
        summary_.result = "no camera picture";
        std::string cause = camera.known ? "camera " + camera.Describe() : "";
        Say(std::string(cameraTimedOut ? "no camera picture within the camera time-out"
                                       : "no camera picture arrived") +
                (cause.empty() ? "" : " (" + cause + ")") + "; " + options_.output + ": " + counts,
            true);
        return summary_.exitStatus = kExitNoCamera;
    }
    summary_.result = g_stop ? "interrupted" : "done";
    Say(std::string(g_stop ? "interrupted, finished " : "done: ") + options_.output + ": " +
        counts);
    return summary_.exitStatus = tstool::kExitOk;
}

void PrintJson(const Options& options, const CameraChoice& camera, const Summary& s) {
    nlohmann::json j;
    j["output"] = options.output;
    j["camera_url"] = camera.setUrl ? camera.shown : "";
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
    std::printf("%s\n", j.dump().c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    tstool::DisableCoreDumps();
    Options options;
    CLI::App app{"Records an MJPEG network camera through the Tessaro filters (camera, text label, "
                 "one-in-N frame dropper) to an H.264 file; the container follows the extension "
                 "(.mp4, .mkv, .mov, .avi). Ctrl-C stops and finishes the file.",
                 "tsrecord"};
    tstool::SetUpCommandLine(app, kExitStatuses);
    app.add_option("OUTPUT", options.output, "the file to write")->required();
    app.add_option("--url", options.url,
                   "camera URL as pasted (http://[user:password@]host:port/path?query); default: "
                   "the camera module's built-in camera");
    auto* user = app.add_option("--user", options.user, "user name for the camera");
    auto* env = app.add_option("--password-env", options.passwordEnv,
                               "name of the environment variable holding the password; wins "
                               "over the URL's user:password@");
    user->needs(env);
    env->needs(user);
    app.add_option("--stream-path", options.streamPath,
                   "stream path appended to a --url that ends in '/'");
    app.add_option("--label", options.label, "text drawn at (10, 10); empty for none");
    app.add_option("--every", options.every, "keep one frame in N (frame dropper)")
        ->check(CLI::Range(1L, 100000L));
    app.add_option("--fps", options.fps,
                   "rate cap: most camera pictures a second taken (0: every picture the camera "
                   "sends)")
        ->check(CLI::Range(0.0, 120.0));
    auto* seconds = app.add_option("--seconds", options.seconds, "stop after S seconds (0: no limit)")
                        ->check(CLI::Range(0.0, 1e7));
    auto* frames = app.add_option("--frames", options.frames, "stop after N frames (0: no limit)")
                       ->check(CLI::Range(0L, 1000000000L));
    seconds->excludes(frames);
    app.add_option("--camera-timeout", options.cameraTimeout,
                   "seconds to wait for the first camera picture before giving up (0: no limit)")
        ->check(CLI::Range(0.0, 1e7));
    app.add_flag("--wait-camera", options.waitCamera,
                 "start the file at the first camera picture (no leading status pictures)");
    auto* registryFree = app.add_flag("--registry-free", options.registryFree,
                                      "load the filter modules from a folder, not the registry");
    app.add_option("--modules", options.moduleDir,
                   "folder of the filter modules for --registry-free (default: beside the program)")
        ->needs(registryFree);
    auto* yes = app.add_flag_callback("-y,--overwrite", [&] { options.overwrite = Overwrite::kAlways; },
                                      "overwrite an existing output file");
    auto* no = app.add_flag_callback("-n,--no-overwrite", [&] { options.overwrite = Overwrite::kNever; },
                                     "never overwrite an existing output file");
    yes->excludes(no);
    auto* progress = app.add_flag_callback("--progress", [&] { options.progress = 1; },
                                           "show the progress line even when stderr is no terminal");
    auto* noProgress = app.add_flag_callback("--no-progress", [&] { options.progress = 0; },
                                             "plain lines at changes, even on a terminal");
    progress->excludes(noProgress);
    app.add_flag("-q,--quiet", options.quiet, "print only errors");
    app.add_flag("-v,--verbose", options.verbose,
                 "also print the camera URL tried and the toolkit's trace lines");
    app.add_flag("--json", options.json,
                 "print one JSON summary on stdout at the end: output, camera_url, result, "
                 "exit_status, frames, camera_frames, dropped, seconds, bytes, camera_state, "
                 "last_error (the camera reader's error code), write_error");
    if (const int status = tstool::ParseCommandLine(app, argc, argv); status >= 0) return status;
    options.hasUrl = app.count("--url") > 0;
    options.hasUser = app.count("--user") > 0;
    if (options.verbose && !std::getenv("TS_DEBUG_OUTPUT"))
        TsSetDebugOutputHook(TraceToStderr, nullptr);

    CameraChoice camera;
    if (options.hasUrl) {
        tstool::CameraUrl url;
        std::string error;
        if (!tstool::ParseCameraUrl(options.url, options.streamPath, &url, &error)) {
            tstool::Complain("tsrecord", tstool::UrlWithoutUserinfo(options.url) + ": " + error);
            return kExitBadUrl;
        }
        camera.setUrl = true;
        camera.baseUrl = url.baseUrl;
        camera.streamPath = url.streamPath;
        camera.shown = url.shown;
        if (url.hasUserinfo) {
            camera.setCredentials = true;
            camera.user = url.user;
            camera.password = std::move(url.password);
        }
    }
    if (options.hasUser) {
        const char* value = std::getenv(options.passwordEnv.c_str());
        if (!value) {
            tstool::Complain("tsrecord",
                             "the environment variable " + options.passwordEnv + " is not set");
            return tstool::kExitUsage;
        }
        camera.setCredentials = true;
        camera.user = options.user;
        camera.password = std::string(value);
    }
    if (const std::string problem = CheckOutput(options.output, options.overwrite);
        !problem.empty()) {
        tstool::Complain("tsrecord", options.output + ": " + problem);
        return kExitOutput;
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
    int status = tstool::kExitFailure;
    {
        Recorder recorder(options, camera);
        if (recorder.Build()) {
            status = recorder.Run();
            if (options.json) PrintJson(options, camera, recorder.Result());
        }
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    return status;
}
