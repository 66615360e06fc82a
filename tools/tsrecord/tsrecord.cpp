// tsrecord: the recorder. Builds camera -> pacer -> text overlay -> frame dropper -> sample
// grabber, runs the graph and writes every grabbed frame with its sample time to an H.264 file.
//
//   tsrecord [--url URL] [--user U --password-env VAR] [--stream-path P] [--label TEXT]
//            [--every N] [--fps F] [--seconds S | --frames N] [--registry-free [--modules DIR]]
//            OUTPUT.mp4
//
// The filters are created by class identifier: through the registry (register the modules with
// tsregsvr first), or with --registry-free straight from the modules in DIR (default: the
// modules folder of the build or installation beside this program). Camera settings not given
// keep the camera module's built-in ones. The label is drawn in white on its box at (10, 10);
// an empty label draws none. --fps is the capture rate the pacer holds the camera to (25);
// --every N keeps one sample in N (10). Without --seconds or --frames it records until SIGINT.
// Progress goes to stderr on one line. The password is read from the environment variable VAR;
// --user and --password-env go together.
//
// Frames reach the grabber callback on the streaming thread and are handed through a bounded
// queue to the main thread, which alone drives the encoder from Init to Finish: the encoder is
// single-threaded, and encoding off the streaming thread keeps x264's pace out of the capture.
#include <signal.h>
#include <tessaro/tessaro.h>
#include <tsencoder/streaming_encoder.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "filter_loader.h"
#include "frame_sink.h"
#include "sample_pacer.h"

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr LONG kLabelX = 10;
constexpr LONG kLabelY = 10;
constexpr DWORD kLabelColor = 0xFFFFFFFF;

volatile sig_atomic_t g_stop = 0;
void OnSignal(int) {
    g_stop = 1;
}

struct Options {
    std::string url, user, passwordEnv, streamPath, output;
    bool hasUrl = false, hasUser = false, hasStreamPath = false;
    std::string label = "Tessaro";
    long every = 10;
    double fps = 25;
    double seconds = 0;  // 0: no limit
    long frames = 0;     // 0: no limit
    bool registryFree = false;
    std::string moduleDir;
};

void Usage() {
    std::fprintf(stderr,
                 "usage: tsrecord [--url URL] [--user U --password-env VAR] [--stream-path P]\n"
                 "                [--label TEXT] [--every N] [--fps F] [--seconds S | --frames N]\n"
                 "                [--registry-free [--modules DIR]] OUTPUT.mp4\n");
}

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        auto number = [&](double min, double max, double* out) {
            std::string text;
            if (!value(&text)) return false;
            char* end = nullptr;
            errno = 0;
            *out = std::strtod(text.c_str(), &end);
            return !errno && !text.empty() && !*end && *out >= min && *out <= max;
        };
        double n = 0;
        if (arg == "--url") {
            if (!value(&o->url)) return false;
            o->hasUrl = true;
        } else if (arg == "--user") {
            if (!value(&o->user)) return false;
            o->hasUser = true;
        } else if (arg == "--password-env") {
            if (!value(&o->passwordEnv)) return false;
        } else if (arg == "--stream-path") {
            if (!value(&o->streamPath)) return false;
            o->hasStreamPath = true;
        } else if (arg == "--label") {
            if (!value(&o->label)) return false;
        } else if (arg == "--every") {
            if (!number(1, 100000, &n) || n != long(n)) return false;
            o->every = long(n);
        } else if (arg == "--fps") {
            if (!number(0.5, 120, &o->fps)) return false;
        } else if (arg == "--seconds") {
            if (!number(0.1, 1e7, &o->seconds) || o->frames) return false;
        } else if (arg == "--frames") {
            if (!number(1, 1e9, &n) || n != long(n) || o->seconds > 0) return false;
            o->frames = long(n);
        } else if (arg == "--registry-free") {
            o->registryFree = true;
        } else if (arg == "--modules") {
            if (!value(&o->moduleDir)) return false;
        } else if (!arg.empty() && arg[0] == '-') {
            return false;
        } else if (o->output.empty()) {
            o->output = arg;
        } else {
            return false;
        }
    }
    if (!o->moduleDir.empty() && !o->registryFree) return false;
    // A user name comes with its password, so the module's built-in password never goes to
    // another account.
    if (o->hasUser != !o->passwordEnv.empty()) return false;
    return !o->output.empty();
}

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
    std::fprintf(stderr, "tsrecord: %s (0x%08X)\n", what.c_str(), unsigned(hr));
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

class Recorder {
  public:
    explicit Recorder(const Options& options)
        : options_(options),
          loader_(options.registryFree
                      ? (options.moduleDir.empty() ? DefaultModuleDir() : options.moduleDir)
                      : std::string()) {}
    ~Recorder() {
        if (control_) control_->Stop();
        if (grabber_) grabber_->SetCallback(nullptr, 0);
        if (graph_)
            for (auto* f : {&camera_, &pacer_, &overlay_, &dropper_, &grabberFilter_})
                if (*f) graph_->RemoveFilter(f->Get());
    }

    bool Build(const std::string& password);
    int Run();

  private:
    bool Configure(const std::string& password);
    void Progress(uint64_t frames, double seconds, const char* status, bool last = false);

    const Options& options_;
    FilterLoader loader_;  // declared first: destroyed after every filter below
    FrameSink sink_;       // outlives the grabber's use of it
    ComPtr<IGraphBuilder> graph_;
    ComPtr<IMediaControl> control_;
    ComPtr<IBaseFilter> camera_, pacer_, overlay_, dropper_, grabberFilter_;
    ComPtr<ISampleGrabber> grabber_;
};

bool Recorder::Configure(const std::string& password) {
    ComPtr<IMjpgClientStream> stream;
    IPin* capture = FindPin(camera_.Get(), PINDIR_OUTPUT);
    HRESULT hr = capture ? capture->QueryInterface(IID_IMjpgClientStream, stream.AsVoidOut())
                         : E_NOINTERFACE;
    if (FAILED(hr)) return Fail("the camera's capture pin has no IMjpgClientStream", hr);
    // Start from the module's built-in settings; only what was given replaces them.
    WCHAR url[TS_CAMERA_URL_CAPACITY] = {}, user[TS_CAMERA_FIELD_CAPACITY] = {},
          pass[TS_CAMERA_FIELD_CAPACITY] = {}, path[TS_CAMERA_FIELD_CAPACITY] = {};
    stream->GetSettings(url, user, pass, path);
    bool fits = true;
    if (options_.hasUrl) fits &= Store(options_.url, url, TS_CAMERA_URL_CAPACITY);
    if (options_.hasUser) fits &= Store(options_.user, user, TS_CAMERA_FIELD_CAPACITY);
    if (!options_.passwordEnv.empty()) fits &= Store(password, pass, TS_CAMERA_FIELD_CAPACITY);
    if (options_.hasStreamPath) fits &= Store(options_.streamPath, path, TS_CAMERA_FIELD_CAPACITY);
    if (!fits) return Fail("a camera setting is too long", E_INVALIDARG);
    hr = stream->SetSettings(url, user, pass, path);
    explicit_bzero(pass, sizeof pass);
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

bool Recorder::Build(const std::string& password) {
    struct Made {
        REFCLSID clsid;
        const char* module;
        ComPtr<IBaseFilter>* filter;
    };
    for (const Made& m : {Made{CLSID_TsMjpgClient, "TsMjpgClient.so", &camera_},
                          Made{CLSID_TsTextWriter, "TsTextWriter.so", &overlay_},
                          Made{CLSID_TsDropper, "TsDropper.so", &dropper_}}) {
        const HRESULT hr = loader_.Create(m.clsid, m.module, m.filter);
        if (FAILED(hr)) return Fail(loader_.LastError(), hr);
    }
    if (!Configure(password)) return false;

    HRESULT hr = CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, graph_.AsVoidOut());
    if (SUCCEEDED(hr)) hr = graph_.As(IID_IMediaControl, &control_);
    if (SUCCEEDED(hr))
        hr = CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                              grabberFilter_.AsVoidOut());
    if (SUCCEEDED(hr)) hr = grabberFilter_.As(IID_ISampleGrabber, &grabber_);
    if (FAILED(hr)) return Fail("cannot create the graph and the sample grabber", hr);
    CSamplePacer* pacer = CSamplePacer::Create(options_.fps);
    if (!pacer) return Fail("cannot create the pacer", E_OUTOFMEMORY);
    hr = pacer->NonDelegatingQueryInterface(IID_IBaseFilter, pacer_.AsVoidOut());
    pacer->NonDelegatingRelease();
    if (FAILED(hr)) return Fail("cannot create the pacer", hr);

    AM_MEDIA_TYPE type{};
    type.majortype = MEDIATYPE_Video;
    type.subtype = MEDIASUBTYPE_RGB24;
    type.formattype = FORMAT_VideoInfo;
    grabber_->SetMediaType(&type);
    grabber_->SetCallback(&sink_, 0);

    const std::pair<IBaseFilter*, const char16_t*> chain[] = {{camera_.Get(), u"Camera"},
                                                              {pacer_.Get(), u"Pacer"},
                                                              {overlay_.Get(), u"Overlay"},
                                                              {dropper_.Get(), u"Dropper"},
                                                              {grabberFilter_.Get(), u"Grabber"}};
    for (const auto& [filter, name] : chain) {
        hr = graph_->AddFilter(filter, name);
        if (FAILED(hr)) return Fail("cannot add a filter to the graph", hr);
    }
    for (size_t i = 0; i + 1 < std::size(chain); ++i) {
        hr = graph_->Connect(FindPin(chain[i].first, PINDIR_OUTPUT),
                             FindPin(chain[i + 1].first, PINDIR_INPUT));
        if (FAILED(hr))
            return Fail("cannot connect " + TsUtf16ToUtf8(chain[i].second) + " to " +
                            TsUtf16ToUtf8(chain[i + 1].second),
                        hr);
    }
    return true;
}

void Recorder::Progress(uint64_t frames, double seconds, const char* status, bool last) {
    std::fprintf(stderr, "\rframes %llu  time %.1f s  lost %llu  %s\033[K%s",
                 static_cast<unsigned long long>(frames), seconds,
                 static_cast<unsigned long long>(sink_.Lost()), status, last ? "\n" : "");
    std::fflush(stderr);
}

int Recorder::Run() {
    TsEncoder::StreamingEncoder encoder;
    const int32_t ready = encoder.Init(TsUtf8ToUtf16(options_.output));
    if (ready != 1) {
        std::fprintf(stderr, "tsrecord: cannot write %s (encoder result %d)\n",
                     options_.output.c_str(), int(ready));
        return 1;
    }
    std::vector<BYTE> pixels(size_t(kWidth) * kHeight * 4);
    Gdiplus::Bitmap bitmap(kWidth, kHeight, kWidth * 4, Gdiplus::PixelFormat32bppRGB,
                           pixels.data());

    const HRESULT hr = control_->Run();
    if (FAILED(hr)) {
        Fail("cannot run the graph", hr);
        encoder.Finish();
        return 1;
    }
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - started).count(); };
    auto lastProgress = started;
    uint64_t frames = 0;
    auto done = [&] {
        return (options_.frames && frames >= uint64_t(options_.frames)) ||
               (options_.seconds > 0 && elapsed() >= options_.seconds);
    };
    GrabbedFrame frame;
    // The capture pin stamps each sample from its fill to the next, so a sample filled right
    // after a held-up one spans next to no time. Such a sample repeats the same picture, and
    // containers that keep milliseconds (MKV) would refuse its neighbour; keep frames at least
    // a millisecond apart.
    constexpr REFERENCE_TIME kMinSpacing = 10000;
    bool haveLast = false;
    REFERENCE_TIME lastStart = 0;
    auto keep = [&](const GrabbedFrame& f) {
        if (haveLast && f.start < lastStart + kMinSpacing) return false;
        haveLast = true;
        lastStart = f.start;
        return true;
    };
    while (!g_stop && !done()) {
        if (sink_.Pop(&frame, std::chrono::milliseconds(50)) && keep(frame)) {
            ToTopDownRgb32(frame.bytes, &pixels);
            encoder.EncodeFrame(bitmap, uint64_t(frame.start));
            ++frames;
        }
        if (Clock::now() - lastProgress > std::chrono::milliseconds(200)) {
            Progress(frames, elapsed(), "recording");
            lastProgress = Clock::now();
        }
    }
    const double seconds = elapsed();
    Progress(frames, seconds, g_stop ? "interrupted, finishing" : "finishing");
    control_->Stop();
    // Frames grabbed before the stop still belong to the recording, up to a frame limit.
    while ((!options_.frames || frames < uint64_t(options_.frames)) &&
           sink_.Pop(&frame, std::chrono::milliseconds(0))) {
        if (!keep(frame)) continue;
        ToTopDownRgb32(frame.bytes, &pixels);
        encoder.EncodeFrame(bitmap, uint64_t(frame.start));
        ++frames;
    }
    encoder.Finish();
    if (frames == 0) {
        Progress(frames, seconds, "no frame arrived; the file has no video", true);
        return 1;
    }
    Progress(frames, seconds, ("done: " + options_.output).c_str(), true);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseArgs(argc, argv, &options)) {
        Usage();
        return 2;
    }
    std::string password;
    if (!options.passwordEnv.empty()) {
        const char* value = std::getenv(options.passwordEnv.c_str());
        if (!value) {
            std::fprintf(stderr, "tsrecord: the environment variable %s is not set\n",
                         options.passwordEnv.c_str());
            return 2;
        }
        password = value;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    CoInitialize(nullptr);
    TsRegisterDirectShowClasses();
    int status = 1;
    {
        Recorder recorder(options);
        const bool built = recorder.Build(password);
        if (!password.empty()) explicit_bzero(password.data(), password.size());
        if (built) status = recorder.Run();
    }
    CoFreeUnusedLibraries();
    CoUninitialize();
    return status;
}
