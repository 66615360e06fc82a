// A minimal Windows capture host: registers the toolkit's filter modules for the current user
// (as regsvr32 /n /i:user does) or for the machine, finds "Tessaro IP Camera" among the video
// capture sources, builds camera -> text overlay -> frame dropper -> sample grabber -> null
// renderer with the capture graph builder, runs it on the graph's clock for a while, stops, and
// unregisters. It checks what a host relies on: one in N of the camera's pictures behind the
// dropper, their times in order and at the stream time they came, and a stop that returns at once.
//
// Usage: capture_host user|machine MODULE_DIR CAMERA_URL USER PASSWORD_ENV CAMERA_FPS N SECONDS
// (machine registration needs administrator rights on Windows; Wine 8 sees only that one).
// Exit status: 0 the checks hold, 1 one does not, 2 usage, 3 the graph could not be built.
#include <dshow.h>
#include <qedit.h>
#include <tessaro/tessaro.h>
#include <windows.h>
#include <wrl/client.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

using Microsoft::WRL::ComPtr;

namespace {

// The sample grabber and null renderer classes, which the SDK's headers do not name.
const CLSID kSampleGrabber = {
    0xC1F400A0, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};
const CLSID kNullRenderer = {
    0xC1F400A4, 0x3F08, 0x11D3, {0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03, 0x9E, 0x37}};

bool Ok(HRESULT hr, const char* what) {
    if (FAILED(hr)) std::printf("%s failed: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

std::wstring Wide(const char* s) {
    std::wstring out(std::strlen(s) + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), int(out.size()));
    out.resize(n > 0 ? size_t(n - 1) : 0);
    return out;
}

// regsvr32 /n /i:user (install) and regsvr32 /u /n /i:user (uninstall) of each module; without
// "user" the machine's registration (DllRegisterServer, DllUnregisterServer).
bool Register(const std::wstring& dir, bool install, bool user) {
    bool all = true;
    for (const wchar_t* name : {L"TsMjpgClient.dll", L"TsTextWriter.dll", L"TsDropper.dll"}) {
        const std::wstring path = dir + L"\\" + name;
        HMODULE module = LoadLibraryW(path.c_str());
        using DllInstallFn = HRESULT(STDAPICALLTYPE*)(BOOL, LPCWSTR);
        auto dllInstall = module ? reinterpret_cast<DllInstallFn>(reinterpret_cast<void*>(
                                       GetProcAddress(module, "DllInstall")))
                                 : nullptr;
        const HRESULT hr = dllInstall ? dllInstall(install, user ? L"user" : L"") : E_FAIL;
        std::printf("%s %ls for %s: 0x%08lX\n", install ? "registered" : "unregistered", name,
                    user ? "this user" : "the machine", static_cast<unsigned long>(hr));
        all = all && SUCCEEDED(hr);
        if (module) FreeLibrary(module);
    }
    return all;
}

// "Tessaro IP Camera" from the video capture sources, or null.
ComPtr<IBaseFilter> FindCamera() {
    ComPtr<ICreateDevEnum> devices;
    ComPtr<IEnumMoniker> monikers;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&devices))) ||
        devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, &monikers, 0) != S_OK)
        return nullptr;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        VARIANT name;
        VariantInit(&name);
        const bool ours = SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_PPV_ARGS(&bag))) &&
                          SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) &&
                          name.vt == VT_BSTR &&
                          std::wcscmp(name.bstrVal, L"Tessaro IP Camera") == 0;
        VariantClear(&name);
        ComPtr<IBaseFilter> camera;
        if (ours && SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_PPV_ARGS(&camera))))
            return camera;
    }
    return nullptr;
}

// Each sample's start time, and the stream time when it came.
class Samples : public ISampleGrabberCB {
  public:
    Samples(IReferenceClock* clock, REFERENCE_TIME tStart) : clock_(clock), tStart_(tStart) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == __uuidof(IUnknown) || riid == __uuidof(ISampleGrabberCB)) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }  // lives on main's stack
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        REFERENCE_TIME start = 0, end = 0, now = 0;
        const bool timed = SUCCEEDED(sample->GetTime(&start, &end));
        clock_->GetTime(&now);
        std::lock_guard<std::mutex> lock(mutex_);
        untimed_ += !timed;
        starts_.push_back(start);
        arrivals_.push_back(now - tStart_);
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }
    void SetStart(REFERENCE_TIME tStart) { tStart_ = tStart; }

    // Prints the samples' count and times; true when they are in order and near stream time.
    bool Report(size_t* count) {
        std::lock_guard<std::mutex> lock(mutex_);
        *count = starts_.size();
        bool inOrder = untimed_ == 0;
        REFERENCE_TIME worst = 0;
        for (size_t i = 0; i < starts_.size(); ++i) {
            if (i > 0 && starts_[i] <= starts_[i - 1]) inOrder = false;
            // A sample starts at most a moment after it came, never long before.
            if (starts_[i] > arrivals_[i] + 100000) inOrder = false;
            worst = std::max(worst, arrivals_[i] - starts_[i]);
        }
        std::printf(
            "samples %zu, untimed %zu, in order and at stream time: %s (at most %lld ms "
            "after capture)\n",
            starts_.size(), untimed_, inOrder ? "yes" : "no", worst / 10000);
        return inOrder && worst < 3000000;
    }

  private:
    IReferenceClock* clock_;
    REFERENCE_TIME tStart_;
    std::mutex mutex_;
    std::vector<REFERENCE_TIME> starts_, arrivals_;
    size_t untimed_ = 0;
};

int Run(bool perUser, const std::wstring& moduleDir, const char* url, const char* user,
        const char* password, double fps, long n, int seconds) {
    if (!Register(moduleDir, true, perUser)) return 3;
    ComPtr<IBaseFilter> camera = FindCamera();
    if (!camera) {
        std::printf("\"Tessaro IP Camera\" is not among the video capture sources\n");
        return 3;
    }
    std::printf("found \"Tessaro IP Camera\"\n");

    ComPtr<IGraphBuilder> graph;
    ComPtr<ICaptureGraphBuilder2> builder;
    ComPtr<IBaseFilter> overlay, dropper, grabberFilter, renderer;
    if (!Ok(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&graph)),
            "the filter graph") ||
        !Ok(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&builder)),
            "the capture graph builder") ||
        !Ok(builder->SetFiltergraph(graph.Get()), "SetFiltergraph") ||
        // The toolkit's classes by __uuidof, as declared by tessaro/tessaro_interfaces.h.
        !Ok(CoCreateInstance(__uuidof(TsTextWriter), nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&overlay)),
            "the text overlay") ||
        !Ok(CoCreateInstance(__uuidof(TsDropper), nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&dropper)),
            "the frame dropper") ||
        !Ok(CoCreateInstance(kSampleGrabber, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&grabberFilter)),
            "the sample grabber") ||
        !Ok(CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&renderer)),
            "the null renderer"))
        return 3;
    for (auto [filter, name] : {std::pair{camera.Get(), L"Camera"},
                                {overlay.Get(), L"Label"},
                                {dropper.Get(), L"Dropper"},
                                {grabberFilter.Get(), L"Grabber"},
                                {renderer.Get(), L"Renderer"}})
        if (!Ok(graph->AddFilter(filter, name), "AddFilter")) return 3;

    ComPtr<IMjpgClientStream> settings;
    ComPtr<ITextAdditor> label;
    ComPtr<IFrameDropper> oneIn;
    if (!Ok(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(),
                                   IID_PPV_ARGS(&settings)),
            "IMjpgClientStream") ||
        !Ok(settings->SetSettings(Wide(url).c_str(), Wide(user).c_str(), Wide(password).c_str(),
                                  L"MJPEG.CGI"),
            "SetSettings") ||
        !Ok(overlay.As(&label), "ITextAdditor") ||
        !Ok(label->SetText(L"HOST", 10, 10, 0xFFFFFF00), "SetText") ||
        !Ok(dropper.As(&oneIn), "IFrameDropper") ||
        !Ok(oneIn->SetFrameInterval(n), "SetFrameInterval"))
        return 3;

    // camera -> (smart tee) -> label -> dropper, then dropper -> grabber -> renderer.
    if (!Ok(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.Get(),
                                  overlay.Get(), dropper.Get()),
            "RenderStream(capture)") ||
        !Ok(builder->RenderStream(nullptr, nullptr, dropper.Get(), grabberFilter.Get(),
                                  renderer.Get()),
            "RenderStream(dropper -> grabber -> renderer)"))
        return 3;

    ComPtr<IMediaFilter> timing;
    ComPtr<IReferenceClock> clock;
    ComPtr<IMediaControl> control;
    ComPtr<ISampleGrabber> grabber;
    if (!Ok(graph->SetDefaultSyncSource(), "SetDefaultSyncSource") ||
        !Ok(graph.As(&timing), "IMediaFilter") ||
        !Ok(timing->GetSyncSource(&clock), "GetSyncSource") || !clock ||
        !Ok(graph.As(&control), "IMediaControl") ||
        !Ok(grabberFilter.As(&grabber), "ISampleGrabber"))
        return 3;
    Samples samples(clock.Get(), 0);
    if (!Ok(grabber->SetCallback(&samples, 0), "SetCallback") || !Ok(control->Pause(), "Pause"))
        return 3;
    // Stream time 0 is the moment of the run.
    REFERENCE_TIME tStart = 0;
    clock->GetTime(&tStart);
    samples.SetStart(tStart);
    if (!Ok(timing->Run(tStart), "Run")) return 3;
    Sleep(DWORD(seconds) * 1000);

    const auto stopStart = std::chrono::steady_clock::now();
    auto stopped = std::async(std::launch::async, [&] { return control->Stop(); });
    if (stopped.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        std::printf("Stop did not return within 10 s\n");
        std::_Exit(1);  // a graph that does not stop cannot be taken apart
    }
    const auto stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - stopStart)
                            .count();
    grabber->SetCallback(nullptr, 0);

    size_t count = 0;
    bool ok = samples.Report(&count);
    const double expected = fps * seconds / double(n);
    std::printf(
        "one in %ld of a %.0f-per-second camera for %d s: %zu pictures (about %.0f); "
        "Stop took %lld ms\n",
        n, fps, seconds, count, expected, static_cast<long long>(stopMs));
    ok = ok && double(count) >= 0.6 * expected && double(count) <= 1.3 * expected + 2 &&
         stopMs < 3000;

    graph.Reset();
    camera.Reset();
    overlay.Reset();
    dropper.Reset();
    grabberFilter.Reset();
    renderer.Reset();
    CoFreeUnusedLibraries();
    if (!Register(moduleDir, false, perUser)) return 3;
    if (FindCamera()) {
        std::printf("the camera is still listed after unregistering\n");
        ok = false;
    }
    std::printf(ok ? "ok\n" : "FAIL\n");
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    const bool perUser = argc > 1 && std::strcmp(argv[1], "user") == 0;
    if (argc != 9 || (!perUser && std::strcmp(argv[1], "machine") != 0)) {
        std::fprintf(stderr,
                     "usage: capture_host user|machine MODULE_DIR CAMERA_URL USER PASSWORD_ENV "
                     "CAMERA_FPS N SECONDS\n");
        return 2;
    }
    const char* password = std::getenv(argv[5]);
    if (!password) {
        std::fprintf(stderr, "capture_host: %s is not set\n", argv[5]);
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
    const int result = Run(perUser, Wide(argv[2]), argv[3], argv[4], password, std::atof(argv[6]),
                           std::atol(argv[7]), std::atoi(argv[8]));
    CoUninitialize();
    return result;
}
