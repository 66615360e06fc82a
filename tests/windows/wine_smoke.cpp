// Smoke tests of the Windows modules in a real DirectShow runtime (Wine's): device
// enumeration, a capture graph against a loopback camera, the camera's property pages.
// Each subcommand prints what it saw and exits 0 when the check holds, 1 when it does not.
//   wine_smoke enum present|absent
//   wine_smoke graph URL USER PASSWORD_ENV N      (camera -> overlay -> grabber -> dropper ->
//                                                  grabber -> null renderer)
//   wine_smoke capture URL USER PASSWORD_ENV N    (camera -> overlay -> grabber -> dropper ->
//                                                  grabber -> null renderer built with the
//                                                  capture graph builder, a preview beside it,
//                                                  run on the graph's clock)
//   wine_smoke refused URL USER                   (a wrong password: status pictures, 12015)
//   wine_smoke nofont URL USER PASSWORD_ENV       (a label in a font that is not installed:
//                                                  drawn, or a trace line names the font)
//   wine_smoke defaults TsMjpgClient.dll          (a copy of the module in a folder with a
//                                                  non-ANSI name reads the settings file
//                                                  beside it, whatever the working folder)
//   wine_smoke encoder TsEncoder.dll OUT.mp4      (the encoder's C interface, as a .NET host
//                                                  calls it: a file, or a failure it reports)
//   wine_smoke version DLL X.Y.Z                 (the DLL's version resource gives X.Y.Z)
//   wine_smoke typelib DLL                        (LoadTypeLib of the DLL finds every interface
//                                                  and class of the toolkit)
//   wine_smoke pages FILTER.bmp PIN.bmp           (the filter's and the capture pin's pages
//                                                  in property frames, captured)
#include <dshow.h>
#include <ocidl.h>
#include <olectl.h>
#include <qedit.h>
#include <tessaro/tessaro.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

DEFINE_GUID(CLSID_SampleGrabberClass, 0xC1F400A0, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08,
            0x03, 0x9E, 0x37);
DEFINE_GUID(CLSID_NullRendererClass, 0xC1F400A4, 0x3F08, 0x11D3, 0x9F, 0x0B, 0x00, 0x60, 0x08, 0x03,
            0x9E, 0x37);

constexpr int kWidth = 320, kHeight = 240, kStride = kWidth * 3;

template <typename T>
struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p) p->Release();
    }
    T* operator->() const { return p; }
    T** Put() { return &p; }
    void** Out() { return reinterpret_cast<void**>(&p); }
};

bool Check(HRESULT hr, const char* what) {
    if (FAILED(hr)) std::printf("FAIL %s: 0x%08lX\n", what, static_cast<unsigned long>(hr));
    return SUCCEEDED(hr);
}

std::wstring Wide(const char* s) {
    std::wstring out(std::strlen(s) + 1, L'\0');
    const int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, out.data(), int(out.size()));
    out.resize(n > 0 ? size_t(n - 1) : 0);
    return out;
}

// The "Tessaro IP Camera" moniker of the video capture source category, or none.
bool FindCamera(IMoniker** ppMoniker) {
    Ref<ICreateDevEnum> devices;
    if (!Check(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devices.Out()),
               "CoCreateInstance(SystemDeviceEnum)"))
        return false;
    Ref<IEnumMoniker> monikers;
    if (devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.Put(), 0) != S_OK)
        return false;  // S_FALSE: the category is empty
    IMoniker* moniker = nullptr;
    while (monikers->Next(1, &moniker, nullptr) == S_OK) {
        Ref<IPropertyBag> bag;
        VARIANT name;
        VariantInit(&name);
        bool match = false;
        if (SUCCEEDED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.Out())) &&
            SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR) {
            std::printf("device: %ls\n", name.bstrVal);
            match = std::wcscmp(name.bstrVal, L"Tessaro IP Camera") == 0;
        }
        VariantClear(&name);
        if (match) {
            *ppMoniker = moniker;
            return true;
        }
        moniker->Release();
    }
    return false;
}

int Enumerate(bool wantPresent) {
    Ref<IMoniker> moniker;
    const bool found = FindCamera(moniker.Put());
    if (!wantPresent) {
        std::printf(found ? "FAIL the camera is still listed\n" : "camera not listed\n");
        return found ? 1 : 0;
    }
    if (!found) {
        std::printf("FAIL \"Tessaro IP Camera\" not listed\n");
        return 1;
    }
    Ref<IBaseFilter> filter;
    if (!Check(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.Out()),
               "BindToObject"))
        return 1;
    std::printf("bound \"Tessaro IP Camera\"\n");
    return 0;
}

IPin* FirstPin(IBaseFilter* filter, PIN_DIRECTION direction) {
    Ref<IEnumPins> pins;
    if (FAILED(filter->EnumPins(pins.Put()))) return nullptr;
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION d;
        if (SUCCEEDED(pin->QueryDirection(&d)) && d == direction) return pin;
        pin->Release();
    }
    return nullptr;
}

// Counts the samples a sample grabber passes and keeps a copy of the last one.
class Counter : public ISampleGrabberCB {
  public:
    explicit Counter(LONG frameBytes = kStride * kHeight) : frameBytes_(frameBytes) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample*) override { return S_OK; }
    STDMETHODIMP BufferCB(double, BYTE* pBuffer, LONG len) override {
        std::lock_guard<std::mutex> lock(m_);
        ++count_;
        if (len != frameBytes_) ++wrongSize_;
        last_.assign(pBuffer, pBuffer + len);
        return S_OK;
    }

    long Count() {
        std::lock_guard<std::mutex> lock(m_);
        return count_;
    }
    long WrongSize() {
        std::lock_guard<std::mutex> lock(m_);
        return wrongSize_;
    }
    std::vector<BYTE> Last() {
        std::lock_guard<std::mutex> lock(m_);
        return last_;
    }

  private:
    const LONG frameBytes_;
    std::mutex m_;
    long count_ = 0;
    long wrongSize_ = 0;
    std::vector<BYTE> last_;
};

// Pixel (x, y) of a bottom-up RGB24 frame, y counted from the top.
const BYTE* Pixel(const std::vector<BYTE>& frame, int x, int y) {
    return &frame[size_t(kHeight - 1 - y) * kStride + size_t(x) * 3];
}

bool Near(const BYTE* bgr, int r, int g, int b) {
    return std::abs(bgr[2] - r) < 40 && std::abs(bgr[1] - g) < 40 && std::abs(bgr[0] - b) < 40;
}

// Yellow text pixels in the label's area (10, 10)-(120, 50) of a frame.
int TextPixels(const std::vector<BYTE>& frame) {
    int text = 0;
    for (int y = 10; y < 50; ++y)
        for (int x = 10; x < 120; ++x) {
            const BYTE* p = Pixel(frame, x, y);
            if (p[2] > 200 && p[1] > 200 && p[0] < 80) ++text;
        }
    return text;
}

// Debugger output of this process, caught as the exceptions OutputDebugString raises (a
// vectored handler sees them before the call's own handler ends them).
class DebugOutput {
  public:
    DebugOutput() : handler_(AddVectoredExceptionHandler(1, &DebugOutput::Catch)) {}
    ~DebugOutput() {
        if (handler_) RemoveVectoredExceptionHandler(handler_);
    }
    DebugOutput(const DebugOutput&) = delete;
    DebugOutput& operator=(const DebugOutput&) = delete;

    // True when a line that starts with text was written.
    static bool Has(const std::wstring& text) {
        std::lock_guard<std::mutex> lock(Mutex());
        for (const std::wstring& line : Lines())
            if (line.compare(0, text.size(), text) == 0) return true;
        return false;
    }

  private:
    static std::mutex& Mutex() {
        static std::mutex m;
        return m;
    }
    static std::vector<std::wstring>& Lines() {
        static std::vector<std::wstring> lines;  // guarded by Mutex()
        return lines;
    }
    static LONG CALLBACK Catch(EXCEPTION_POINTERS* info) {
        const EXCEPTION_RECORD* r = info->ExceptionRecord;
        std::wstring line;
        if (r->ExceptionCode == DBG_PRINTEXCEPTION_WIDE_C && r->NumberParameters >= 2)
            line = reinterpret_cast<const wchar_t*>(r->ExceptionInformation[1]);
        else if (r->ExceptionCode == DBG_PRINTEXCEPTION_C && r->NumberParameters >= 2)
            line = Wide(reinterpret_cast<const char*>(r->ExceptionInformation[1]));
        else
            return EXCEPTION_CONTINUE_SEARCH;
        std::lock_guard<std::mutex> lock(Mutex());
        Lines().push_back(line);
        return EXCEPTION_CONTINUE_SEARCH;
    }

    PVOID handler_;
};

bool NewFilter(REFCLSID clsid, const char* what, IGraphBuilder* graph, const wchar_t* name,
               Ref<IBaseFilter>* out) {
    return Check(
               CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out->Out()),
               what) &&
           Check(graph->AddFilter(out->p, name), "AddFilter");
}

// Connects each filter's first output pin to the next one's first input pin.
bool LinkChain(IGraphBuilder* graph, std::initializer_list<IBaseFilter*> chain) {
    IBaseFilter* from = nullptr;
    for (IBaseFilter* to : chain) {
        if (from) {
            FILTER_INFO a = {}, b = {};
            from->QueryFilterInfo(&a);
            to->QueryFilterInfo(&b);
            if (a.pGraph) a.pGraph->Release();
            if (b.pGraph) b.pGraph->Release();
            char what[300];
            std::snprintf(what, sizeof what, "%ls -> %ls", a.achName, b.achName);
            Ref<IPin> out, in;
            out.p = FirstPin(from, PINDIR_OUTPUT);
            in.p = FirstPin(to, PINDIR_INPUT);
            if (!out.p || !in.p) {
                std::printf("FAIL %s: no pin\n", what);
                return false;
            }
            if (!Check(graph->ConnectDirect(out.p, in.p, nullptr), what)) return false;
        }
        from = to;
    }
    return true;
}

bool SetUpGrabber(IBaseFilter* filter, Counter* counter) {
    Ref<ISampleGrabber> grabber;
    if (!Check(filter->QueryInterface(IID_ISampleGrabber, grabber.Out()), "ISampleGrabber"))
        return false;
    AM_MEDIA_TYPE mt = {};
    mt.majortype = MEDIATYPE_Video;
    mt.subtype = MEDIASUBTYPE_RGB24;
    return Check(grabber->SetMediaType(&mt), "SetMediaType") &&
           Check(grabber->SetCallback(counter, 1), "SetCallback");
}

bool NewGraph(Ref<IGraphBuilder>* graph) {
    return Check(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IGraphBuilder, graph->Out()),
                 "CoCreateInstance(FilterGraph)");
}

// The camera's settings are on its capture pin, which is also where its status is read.
bool SetCamera(IBaseFilter* camera, const char* url, const char* user, const wchar_t* password,
               Ref<IPin>* capture) {
    capture->p = FirstPin(camera, PINDIR_OUTPUT);
    Ref<IMjpgClientStream> stream;
    return capture->p &&
           Check((*capture)->QueryInterface(IID_IMjpgClientStream, stream.Out()),
                 "IMjpgClientStream") &&
           Check(stream->SetSettings(Wide(url).c_str(), Wide(user).c_str(), password, L"MJPEG.CGI"),
                 "SetSettings");
}

// Runs the graph with no clock, so samples go to the renderer as they come.
bool RunFreely(IGraphBuilder* graph, Ref<IMediaControl>* control) {
    Ref<IMediaFilter> timing;
    return Check(graph->QueryInterface(IID_IMediaFilter, timing.Out()), "IMediaFilter") &&
           Check(timing->SetSyncSource(nullptr), "SetSyncSource") &&
           Check(graph->QueryInterface(IID_IMediaControl, control->Out()), "IMediaControl") &&
           Check((*control)->Run(), "Run");
}

const char* Password(const char* passwordEnv) {
    const char* password = std::getenv(passwordEnv);
    if (!password) std::printf("FAIL %s is not set\n", passwordEnv);
    return password;
}

int RunGraph(const char* url, const char* user, const char* passwordEnv, long n) {
    const char* password = Password(passwordEnv);
    Ref<IGraphBuilder> graph;
    if (!password || !NewGraph(&graph)) return 1;
    Ref<IBaseFilter> camera, overlay, grabber1, dropper, grabber2, renderer;
    if (!NewFilter(CLSID_TsMjpgClient, "camera", graph.p, L"Camera", &camera) ||
        !NewFilter(CLSID_TsTextWriter, "overlay", graph.p, L"Overlay", &overlay) ||
        !NewFilter(CLSID_SampleGrabberClass, "grabber", graph.p, L"Before", &grabber1) ||
        !NewFilter(CLSID_TsDropper, "dropper", graph.p, L"Dropper", &dropper) ||
        !NewFilter(CLSID_SampleGrabberClass, "grabber", graph.p, L"After", &grabber2) ||
        !NewFilter(CLSID_NullRendererClass, "null renderer", graph.p, L"Renderer", &renderer))
        return 1;

    Ref<IPin> capture;
    if (!SetCamera(camera.p, url, user, Wide(password).c_str(), &capture)) return 1;
    Ref<ITextAdditor> label;
    Ref<IFrameDropper> every;
    if (!Check(overlay->QueryInterface(IID_ITextAdditor, label.Out()), "ITextAdditor") ||
        !Check(label->SetFont(L"Arial", 16, 1), "SetFont") ||
        !Check(label->SetBackgroundColor(0xFFFF00FF), "SetBackgroundColor") ||
        !Check(label->SetText(L"WINE", 10, 10, 0xFFFFFF00), "SetText") ||
        !Check(dropper->QueryInterface(IID_IFrameDropper, every.Out()), "IFrameDropper") ||
        !Check(every->SetFrameInterval(n), "SetFrameInterval"))
        return 1;

    Counter before, after;
    if (!SetUpGrabber(grabber1.p, &before) || !SetUpGrabber(grabber2.p, &after) ||
        !LinkChain(graph.p, {camera.p, overlay.p, grabber1.p, dropper.p, grabber2.p, renderer.p}))
        return 1;
    Ref<IMediaControl> control;
    if (!RunFreely(graph.p, &control)) return 1;
    // Until ten frames got through the dropper after a camera frame was seen, 30 s at most.
    for (int i = 0; i < 300 && after.Count() < 10; ++i) Sleep(100);
    control->Stop();

    const long seen = before.Count(), passed = after.Count();
    std::printf("frames before the dropper %ld, after %ld (one in %ld)\n", seen, passed, n);
    int failures = 0;
    if (passed < 10) {
        std::printf("FAIL fewer than 10 frames passed the dropper\n");
        ++failures;
    }
    if (passed != seen / n) {
        std::printf("FAIL %ld frames before the dropper should give %ld after it\n", seen,
                    seen / n);
        ++failures;
    }
    if (before.WrongSize() || after.WrongSize()) {
        std::printf("FAIL samples other than 320x240 RGB24 (%ld, %ld)\n", before.WrongSize(),
                    after.WrongSize());
        ++failures;
    }
    const std::vector<BYTE> frame = after.Last();
    if (frame.size() == size_t(kStride * kHeight)) {
        // The camera's picture: a red band on top, a green one at the bottom (a status
        // picture would be blue).
        const bool camera =
            Near(Pixel(frame, 300, 30), 220, 20, 20) && Near(Pixel(frame, 300, 220), 20, 200, 20);
        // The label: a magenta box with yellow text at (10, 10), drawn into the red band.
        int box = 0;
        for (int y = 10; y < 50; ++y)
            for (int x = 10; x < 120; ++x) {
                const BYTE* p = Pixel(frame, x, y);
                if (p[2] == 255 && p[1] == 0 && p[0] == 255) ++box;
            }
        const int text = TextPixels(frame);
        std::printf("last frame: camera picture %s, label box pixels %d, text pixels %d\n",
                    camera ? "yes" : "no", box, text);
        if (!camera || box < 100 || text < 20) {
            std::printf("FAIL the last frame is not a labelled camera picture\n");
            ++failures;
        }
    } else {
        std::printf("FAIL no frame kept\n");
        ++failures;
    }
    return failures ? 1 : 0;
}

// The capture formats through IAMStreamConfig, as a host asks a webcam for its size: the
// capabilities are enumerated until GetStreamCaps says S_FALSE, the 1280 x 720 RGB24 one is set
// with SetFormat, and the camera (serving 1280 x 720 pictures) then delivers frames of that
// size with its picture in them.
void DeleteType(AM_MEDIA_TYPE* mt) {
    CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
}

int Sizes(const char* url, const char* user, const char* passwordEnv) {
    constexpr LONG kHdWidth = 1280, kHdHeight = 720, kHdBytes = kHdWidth * 3 * kHdHeight;
    const char* password = Password(passwordEnv);
    Ref<IGraphBuilder> graph;
    if (!password || !NewGraph(&graph)) return 1;
    Ref<IBaseFilter> camera, grabber, renderer;
    if (!NewFilter(CLSID_TsMjpgClient, "camera", graph.p, L"Camera", &camera) ||
        !NewFilter(CLSID_SampleGrabberClass, "grabber", graph.p, L"Grabber", &grabber) ||
        !NewFilter(CLSID_NullRendererClass, "null renderer", graph.p, L"Renderer", &renderer))
        return 1;
    Ref<IPin> capture;
    if (!SetCamera(camera.p, url, user, Wide(password).c_str(), &capture)) return 1;
    Ref<IAMStreamConfig> config;
    int count = 0, size = 0;
    if (!Check(capture->QueryInterface(IID_IAMStreamConfig, config.Out()), "IAMStreamConfig") ||
        !Check(config->GetNumberOfCapabilities(&count, &size), "GetNumberOfCapabilities"))
        return 1;
    int failures = 0;
    int listed = 0;
    AM_MEDIA_TYPE* chosen = nullptr;
    for (int i = 0; i < 100; ++i) {
        AM_MEDIA_TYPE* mt = nullptr;
        VIDEO_STREAM_CONFIG_CAPS caps = {};
        const HRESULT hr = config->GetStreamCaps(i, &mt, reinterpret_cast<BYTE*>(&caps));
        if (hr == S_FALSE) break;
        if (!Check(hr, "GetStreamCaps")) return 1;
        ++listed;
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt->pbFormat);
        if (!chosen && mt->subtype == MEDIASUBTYPE_RGB24 && vih->bmiHeader.biWidth == kHdWidth &&
            vih->bmiHeader.biHeight == kHdHeight) {
            chosen = mt;
            continue;
        }
        DeleteType(mt);
    }
    std::printf("%d capabilities listed (%d said), 1280x720 RGB24 %s\n", listed, count,
                chosen ? "among them" : "missing");
    if (listed != count || count < 2 || !chosen) {
        std::printf("FAIL the capabilities do not end at their count or lack 1280x720\n");
        if (chosen) DeleteType(chosen);
        return 1;
    }
    const bool set = Check(config->SetFormat(chosen), "SetFormat(1280x720)");
    DeleteType(chosen);
    if (!set) return 1;

    Counter frames(kHdBytes);
    if (!SetUpGrabber(grabber.p, &frames) || !LinkChain(graph.p, {camera.p, grabber.p, renderer.p}))
        return 1;
    AM_MEDIA_TYPE connected = {};
    if (Check(capture->ConnectionMediaType(&connected), "ConnectionMediaType")) {
        const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(connected.pbFormat);
        std::printf("connected at %ldx%ld, %lu-byte samples\n", long(vih->bmiHeader.biWidth),
                    long(vih->bmiHeader.biHeight),
                    static_cast<unsigned long>(connected.lSampleSize));
        if (vih->bmiHeader.biWidth != kHdWidth || vih->bmiHeader.biHeight != kHdHeight) {
            std::printf("FAIL the connection is not the format set\n");
            ++failures;
        }
        CoTaskMemFree(connected.pbFormat);
        if (connected.pUnk) connected.pUnk->Release();
    }
    Ref<IMediaControl> control;
    if (!RunFreely(graph.p, &control)) return 1;
    // The camera's picture: its red band on top, its green one at the bottom, at their places
    // in a 1280 x 720 frame (a status picture would be blue).
    auto at = [](const std::vector<BYTE>& f, int x, int y) {
        return &f[size_t(kHdHeight - 1 - y) * kHdWidth * 3 + size_t(x) * 3];
    };
    bool picture = false;
    for (int i = 0; i < 200 && !picture; ++i) {
        Sleep(100);
        const std::vector<BYTE> f = frames.Last();
        picture = f.size() == size_t(kHdBytes) && Near(at(f, 640, 90), 220, 20, 20) &&
                  Near(at(f, 1270, 90), 220, 20, 20) && Near(at(f, 640, 650), 20, 200, 20) &&
                  Near(at(f, 5, 700), 20, 200, 20);
    }
    control->Stop();
    std::printf("%ld samples, %ld of another size than 1280x720 RGB24, camera picture %s\n",
                frames.Count(), frames.WrongSize(), picture ? "yes" : "no");
    if (!picture || frames.WrongSize()) {
        std::printf("FAIL no 1280x720 frame with the camera's picture\n");
        ++failures;
    }
    return failures ? 1 : 0;
}

// Keeps each sample's start time and the stream time at which it came.
class Stamps : public ISampleGrabberCB {
  public:
    Stamps(IReferenceClock* clock, const REFERENCE_TIME* tStart) : clock_(clock), tStart_(tStart) {}
    STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
            *ppv = static_cast<ISampleGrabberCB*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP SampleCB(double, IMediaSample* sample) override {
        REFERENCE_TIME start = 0, end = 0, now = 0;
        const HRESULT hr = sample->GetTime(&start, &end);
        clock_->GetTime(&now);
        std::lock_guard<std::mutex> lock(m_);
        if (FAILED(hr)) ++untimed_;
        starts_.push_back(start);
        arrivals_.push_back(now - *tStart_);
        return S_OK;
    }
    STDMETHODIMP BufferCB(double, BYTE*, LONG) override { return S_OK; }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_);
        return starts_.size();
    }
    // Checks order and closeness to the stream time; prints what is wrong.
    int Failures(const char* where) {
        std::lock_guard<std::mutex> lock(m_);
        int failures = 0;
        if (untimed_) {
            std::printf("FAIL %s: %ld samples without times\n", where, untimed_);
            ++failures;
        }
        REFERENCE_TIME worstAhead = 0, worstBehind = 0;
        for (size_t i = 0; i < starts_.size(); ++i) {
            if (i > 0 && starts_[i] <= starts_[i - 1]) {
                std::printf("FAIL %s: sample %zu starts at %lld, not after %lld\n", where, i,
                            starts_[i], starts_[i - 1]);
                ++failures;
                break;
            }
            worstAhead = std::max(worstAhead, starts_[i] - arrivals_[i]);
            worstBehind = std::max(worstBehind, arrivals_[i] - starts_[i]);
        }
        std::printf(
            "%s: %zu samples, at most %lld ms ahead of and %lld ms behind the stream "
            "time at arrival\n",
            where, starts_.size(), worstAhead / 10000, worstBehind / 10000);
        // A renderer holds a sample stamped ahead until its time; one stamped far behind was
        // late by that much.
        if (worstAhead > 100000 || worstBehind > 3000000) {
            std::printf("FAIL %s: times are not the stream time of capture\n", where);
            ++failures;
        }
        return failures;
    }

  private:
    IReferenceClock* clock_;
    const REFERENCE_TIME* tStart_;
    std::mutex m_;
    std::vector<REFERENCE_TIME> starts_, arrivals_;
    long untimed_ = 0;
};

// The graph a capture host builds: the capture graph builder connects the camera's capture
// stream (through a smart tee) to the overlay and on, and a preview beside it. The graph runs on
// its clock with stream time 0 at the run: the renderer shows the pictures at their times, so
// the rate behind the dropper is the camera's over N only when they carry the stream time of
// their capture. Stop must return at once.
int CaptureGraph(const char* url, const char* user, const char* passwordEnv, long n) {
    const char* password = Password(passwordEnv);
    Ref<IGraphBuilder> graph;
    Ref<ICaptureGraphBuilder2> builder;
    if (!password || !NewGraph(&graph) ||
        !Check(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICaptureGraphBuilder2, builder.Out()),
               "CoCreateInstance(CaptureGraphBuilder2)") ||
        !Check(builder->SetFiltergraph(graph.p), "SetFiltergraph"))
        return 1;
    Ref<IBaseFilter> camera, overlay, grabber1, dropper, grabber2, renderer, preview;
    if (!NewFilter(CLSID_TsMjpgClient, "camera", graph.p, L"Camera", &camera) ||
        !NewFilter(CLSID_TsTextWriter, "overlay", graph.p, L"Overlay", &overlay) ||
        !NewFilter(CLSID_SampleGrabberClass, "grabber", graph.p, L"Before", &grabber1) ||
        !NewFilter(CLSID_TsDropper, "dropper", graph.p, L"Dropper", &dropper) ||
        !NewFilter(CLSID_SampleGrabberClass, "grabber", graph.p, L"After", &grabber2) ||
        !NewFilter(CLSID_NullRendererClass, "null renderer", graph.p, L"Renderer", &renderer) ||
        !NewFilter(CLSID_NullRendererClass, "null renderer", graph.p, L"Preview", &preview))
        return 1;
    Ref<IPin> capture;
    Ref<IFrameDropper> every;
    if (!SetCamera(camera.p, url, user, Wide(password).c_str(), &capture) ||
        !Check(dropper->QueryInterface(IID_IFrameDropper, every.Out()), "IFrameDropper") ||
        !Check(every->SetFrameInterval(n), "SetFrameInterval"))
        return 1;
    Ref<IAMStreamConfig> config;
    if (!Check(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.p,
                                      IID_IAMStreamConfig, config.Out()),
               "FindInterface(IAMStreamConfig)"))
        return 1;

    Ref<IMediaFilter> timing;
    Ref<IReferenceClock> clock;
    REFERENCE_TIME tStart = 0;
    if (!Check(graph->SetDefaultSyncSource(), "SetDefaultSyncSource") ||
        !Check(graph->QueryInterface(IID_IMediaFilter, timing.Out()), "IMediaFilter") ||
        !Check(timing->GetSyncSource(clock.Put()), "GetSyncSource"))
        return 1;
    if (!clock.p) {
        std::printf("FAIL the graph has no clock\n");
        return 1;
    }
    Counter before;
    Stamps after(clock.p, &tStart);
    Ref<ISampleGrabber> sg1, sg2;
    AM_MEDIA_TYPE rgb = {};
    rgb.majortype = MEDIATYPE_Video;
    rgb.subtype = MEDIASUBTYPE_RGB24;
    if (!Check(grabber1->QueryInterface(IID_ISampleGrabber, sg1.Out()), "ISampleGrabber") ||
        !Check(sg1->SetMediaType(&rgb), "SetMediaType") ||
        !Check(sg1->SetCallback(&before, 1), "SetCallback") ||
        !Check(grabber2->QueryInterface(IID_ISampleGrabber, sg2.Out()), "ISampleGrabber") ||
        !Check(sg2->SetMediaType(&rgb), "SetMediaType") ||
        !Check(sg2->SetCallback(&after, 0), "SetCallback"))
        return 1;

    if (!Check(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, camera.p, overlay.p,
                                     grabber1.p),
               "RenderStream(capture: camera -> overlay -> grabber)") ||
        !Check(builder->RenderStream(nullptr, nullptr, grabber1.p, dropper.p, grabber2.p),
               "RenderStream(grabber -> dropper -> grabber)") ||
        !Check(builder->RenderStream(nullptr, nullptr, grabber2.p, nullptr, renderer.p),
               "RenderStream(grabber -> renderer)"))
        return 1;
    const HRESULT previewResult = builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video,
                                                        camera.p, nullptr, preview.p);
    std::printf("preview: 0x%08lX%s\n", static_cast<unsigned long>(previewResult),
                previewResult == VFW_S_NOPREVIEWPIN ? " (through the smart tee)" : "");
    if (!Check(previewResult, "RenderStream(preview)")) return 1;

    Ref<IMediaControl> control;
    if (!Check(graph->QueryInterface(IID_IMediaControl, control.Out()), "IMediaControl") ||
        !Check(control->Pause(), "Pause"))
        return 1;
    // Stream time 0 is the moment of the run.
    clock->GetTime(&tStart);
    if (!Check(timing->Run(tStart), "Run")) return 1;
    // Until the first camera picture passed the dropper, then four seconds.
    for (int i = 0; i < 200 && after.Count() == 0; ++i) Sleep(100);
    const size_t first = after.Count();
    const ULONGLONG measureStart = GetTickCount64();
    const long beforeAtStart = before.Count();
    Sleep(4000);
    const size_t passed = after.Count() - first;
    const long seen = before.Count() - beforeAtStart;
    const double seconds = double(GetTickCount64() - measureStart) / 1000;

    const ULONGLONG stopStart = GetTickCount64();
    auto stopped = std::async(std::launch::async, [&] { return control->Stop(); });
    const bool stopReturned =
        stopped.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    const ULONGLONG stopMs = GetTickCount64() - stopStart;

    std::printf(
        "in %.1f s: %ld frames before the dropper, %zu after (one in %ld); Stop took %llu ms\n",
        seconds, seen, passed, n, stopMs);
    int failures = after.Failures("behind the dropper");
    // tscam sends 25 pictures a second.
    const double expected = 25.0 * seconds / double(n);
    if (double(passed) < 0.7 * expected) {
        std::printf("FAIL %zu pictures behind the dropper, the camera's rate gives %.0f\n", passed,
                    expected);
        ++failures;
    }
    if (double(seen) < 0.7 * 25.0 * seconds) {
        std::printf("FAIL %ld pictures before the dropper, the camera sent about %.0f\n", seen,
                    25.0 * seconds);
        ++failures;
    }
    if (!stopReturned || stopMs > 3000) {
        std::printf("FAIL Stop did not return at once\n");
        ++failures;
        if (!stopReturned) std::_Exit(1);  // a hung graph cannot be taken apart
    }
    sg1->SetCallback(nullptr, 0);
    sg2->SetCallback(nullptr, 0);
    return failures ? 1 : 0;
}

// An https camera behind a TLS front with a self-signed certificate, through Windows' WinHTTP.
// pin "-": none. expect "pinned": camera pictures come, IMjpgCameraStatus2 says pinned with the
// pin's fingerprint; "refused": status pictures only, refused with a certificate error.
int Tls(const char* url, const char* user, const char* passwordEnv, const char* pin,
        const char* expect) {
    const char* password = Password(passwordEnv);
    Ref<IGraphBuilder> graph;
    if (!password || !NewGraph(&graph)) return 1;
    Ref<IBaseFilter> camera, grabber, renderer;
    if (!NewFilter(CLSID_TsMjpgClient, "camera", graph.p, L"Camera", &camera) ||
        !NewFilter(CLSID_SampleGrabberClass, "grabber", graph.p, L"Grabber", &grabber) ||
        !NewFilter(CLSID_NullRendererClass, "null renderer", graph.p, L"Renderer", &renderer))
        return 1;
    Ref<IPin> capture;
    Ref<IMjpgCameraStatus2> status;
    Ref<IMjpgCameraTls> tls;
    if (!SetCamera(camera.p, url, user, Wide(password).c_str(), &capture) ||
        !Check(capture->QueryInterface(IID_IMjpgCameraStatus2, status.Out()),
               "IMjpgCameraStatus2") ||
        !Check(capture->QueryInterface(IID_IMjpgCameraTls, tls.Out()), "IMjpgCameraTls"))
        return 1;
    if (std::strcmp(pin, "-") != 0 &&
        !Check(tls->SetPinnedCertificate(Wide(pin).c_str()), "SetPinnedCertificate"))
        return 1;
    Counter frames;
    Ref<IMediaControl> control;
    if (!SetUpGrabber(grabber.p, &frames) ||
        !LinkChain(graph.p, {camera.p, grabber.p, renderer.p}) || !RunFreely(graph.p, &control))
        return 1;
    const bool pinned = std::strcmp(expect, "pinned") == 0;
    DWORD lastError = 0, verifyError = 0;
    LONGLONG fromCamera = 0;
    LONG verification = 0;
    wchar_t sha[TS_CAMERA_FINGERPRINT_CAPACITY] = {};
    for (int i = 0; i < 150; ++i) {
        Sleep(100);
        status->GetStatus(nullptr, &lastError, &fromCamera, nullptr);
        status->GetServerCertificate(sha, TS_CAMERA_FINGERPRINT_CAPACITY, &verification,
                                     &verifyError);
        if (pinned ? fromCamera >= 5 : (lastError != 0 && i >= 30)) break;
    }
    control->Stop();
    wchar_t errorText[128] = {};
    status->GetStatusText(nullptr, 0, errorText, 128);
    std::printf(
        "camera pictures %lld, last error %lu \"%ls\", verification %ld (verify error "
        "%lu), sha256 %ls\n",
        fromCamera, static_cast<unsigned long>(lastError), errorText, long(verification),
        static_cast<unsigned long>(verifyError), sha[0] ? sha : L"(none)");
    if (pinned) {
        const std::wstring expected = Wide(pin).substr(7);
        if (fromCamera < 5 || verification != TS_CAMERA_TLS_PINNED || expected != sha) {
            std::printf("FAIL the pinned camera must stream, verified by its pin\n");
            return 1;
        }
        return 0;
    }
    // Refused: never a camera picture; the cause is a certificate error of WinHTTP's or the
    // reader's own (90020 self-signed, 90021 not the pinned one).
    // Wine's WinHTTP reports an untrusted certificate as a failed handshake (12157), without
    // the certificate or its cause.
    const bool certificateError = lastError == 90020 || lastError == 90021 || lastError == 12157 ||
                                  (lastError >= 12037 && lastError <= 12045) ||
                                  lastError == 12169 || lastError == 12175;
    if (fromCamera != 0 || !certificateError) {
        std::printf("FAIL the camera must be refused for its certificate\n");
        return 1;
    }
    return 0;
}

// A camera that refuses the credentials: the reader over WinHTTP reports 12015 (401: login
// failed) and the pin delivers status pictures (blue), never a camera picture.
int Refused(const char* url, const char* user) {
    DebugOutput traces;
    Ref<IGraphBuilder> graph;
    if (!NewGraph(&graph)) return 1;
    Ref<IBaseFilter> camera, grabber, renderer;
    if (!NewFilter(CLSID_TsMjpgClient, "camera", graph.p, L"Camera", &camera) ||
        !NewFilter(CLSID_SampleGrabberClass, "grabber", graph.p, L"Grabber", &grabber) ||
        !NewFilter(CLSID_NullRendererClass, "null renderer", graph.p, L"Renderer", &renderer))
        return 1;
    Ref<IPin> capture;
    Ref<IMjpgCameraStatus> status;
    if (!SetCamera(camera.p, url, user, L"not-the-password", &capture) ||
        !Check(capture->QueryInterface(IID_IMjpgCameraStatus, status.Out()), "IMjpgCameraStatus"))
        return 1;
    Counter frames;
    Ref<IMediaControl> control;
    if (!SetUpGrabber(grabber.p, &frames) ||
        !LinkChain(graph.p, {camera.p, grabber.p, renderer.p}) || !RunFreely(graph.p, &control))
        return 1;
    DWORD lastError = 0;
    LONGLONG fromCamera = 0, statusFrames = 0;
    for (int i = 0; i < 300; ++i) {
        Sleep(100);
        status->GetStatus(nullptr, &lastError, &fromCamera, &statusFrames);
        if (lastError == 12015 && frames.Count() >= 3) break;
    }
    control->Stop();
    wchar_t errorText[128] = {};
    status->GetStatusText(nullptr, 0, errorText, 128);
    std::printf("last error %lu \"%ls\", camera pictures %lld, status pictures %lld\n",
                static_cast<unsigned long>(lastError), errorText, fromCamera, statusFrames);
    const std::vector<BYTE> frame = frames.Last();
    const bool blue =
        frame.size() == size_t(kStride * kHeight) && Near(Pixel(frame, 300, 230), 10, 10, 255);
    if (lastError != 12015 || fromCamera != 0 || statusFrames == 0 || !blue) {
        std::printf("FAIL a refused login must give 12015 and status pictures only\n");
        return 1;
    }
    // The state line in "Arial" (Liberation Sans in the test prefix): white text in a black box
    // at (20, 20).
    int white = 0, black = 0;
    for (int y = 20; y < 60; ++y)
        for (int x = 20; x < 300; ++x) {
            const BYTE* p = Pixel(frame, x, y);
            if (p[0] > 200 && p[1] > 200 && p[2] > 200) ++white;
            if (p[0] < 40 && p[1] < 40 && p[2] < 40) ++black;
        }
    std::printf("status picture: state line %d white, %d black pixels\n", white, black);
    if (white < 30 || black < 100) {
        std::printf(
            "FAIL the status picture has no state line%s\n",
            DebugOutput::Has(L"Font family not found: Arial") ? " (no font for Arial)" : "");
        return 1;
    }
    return 0;
}

// A label asked for in a font that no one has: the frames come through, and the text is drawn
// in some other font or a trace line names the missing one. Never left out without a word.
int MissingFont(const char* url, const char* user, const char* passwordEnv) {
    const wchar_t* kFont = L"Tessaro Missing Font";
    DebugOutput traces;
    const char* password = Password(passwordEnv);
    Ref<IGraphBuilder> graph;
    if (!password || !NewGraph(&graph)) return 1;
    Ref<IBaseFilter> camera, overlay, grabber, renderer;
    if (!NewFilter(CLSID_TsMjpgClient, "camera", graph.p, L"Camera", &camera) ||
        !NewFilter(CLSID_TsTextWriter, "overlay", graph.p, L"Overlay", &overlay) ||
        !NewFilter(CLSID_SampleGrabberClass, "grabber", graph.p, L"Grabber", &grabber) ||
        !NewFilter(CLSID_NullRendererClass, "null renderer", graph.p, L"Renderer", &renderer))
        return 1;
    Ref<IPin> capture;
    Ref<ITextAdditor> label;
    if (!SetCamera(camera.p, url, user, Wide(password).c_str(), &capture) ||
        !Check(overlay->QueryInterface(IID_ITextAdditor, label.Out()), "ITextAdditor") ||
        !Check(label->SetFont(kFont, 16, 1), "SetFont") ||
        !Check(label->SetText(L"WINE", 10, 10, 0xFFFFFF00), "SetText"))
        return 1;
    Counter frames;
    Ref<IMediaControl> control;
    if (!SetUpGrabber(grabber.p, &frames) ||
        !LinkChain(graph.p, {camera.p, overlay.p, grabber.p, renderer.p}) ||
        !RunFreely(graph.p, &control))
        return 1;
    for (int i = 0; i < 300 && frames.Count() < 5; ++i) Sleep(100);
    control->Stop();

    const std::vector<BYTE> frame = frames.Last();
    const bool camera_picture =
        frame.size() == size_t(kStride * kHeight) && Near(Pixel(frame, 300, 30), 220, 20, 20);
    const int text = camera_picture ? TextPixels(frame) : 0;
    const bool traced = DebugOutput::Has(std::wstring(L"Font family not found: ") + kFont);
    std::printf("frames %ld, camera picture %s, text pixels %d, trace line %s\n", frames.Count(),
                camera_picture ? "yes" : "no", text, traced ? "yes" : "no");
    if (!camera_picture) {
        std::printf("FAIL no camera picture came through the overlay\n");
        return 1;
    }
    if (text < 20 && !traced) {
        std::printf("FAIL the label was left out without a trace line\n");
        return 1;
    }
    return 0;
}

// Copies the camera module into a new folder whose name has characters outside any ANSI code
// page, writes a settings file beside it, and checks that a capture pin of that copy starts
// with those settings: the module finds its folder by Windows' path rules and opens the file
// by its wide name.
int ModuleDefaults(const char* modulePath) {
    wchar_t temp[MAX_PATH] = {};
    if (!GetTempPathW(MAX_PATH, temp)) return 1;
    const std::wstring folder = std::wstring(temp) +
                                L"Tessaro \u03ba\u03ac\u03bc\u03b5\u03c1\u03b1 " +
                                std::to_wstring(GetCurrentProcessId());
    const std::wstring dll = folder + L"\\TsMjpgClient.dll";
    const std::wstring settings = folder + L"\\TsMjpgClient.defaults";
    if (!CreateDirectoryW(folder.c_str(), nullptr) ||
        !CopyFileW(Wide(modulePath).c_str(), dll.c_str(), TRUE)) {
        std::printf("FAIL could not copy the module: %lu\n", GetLastError());
        return 1;
    }
    int result = 1;
    const char kSettings[] =
        "camera_url=http://127.0.0.1:9/beside/\nuser=beside-the-module\nstream_path=BESIDE.CGI\n";
    HANDLE file = CreateFileW(settings.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    const bool wrote = file != INVALID_HANDLE_VALUE &&
                       WriteFile(file, kSettings, DWORD(sizeof kSettings - 1), &written, nullptr) &&
                       written == sizeof kSettings - 1;
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    HMODULE module = wrote ? LoadLibraryW(dll.c_str()) : nullptr;
    using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
    auto getClassObject = module ? reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(
                                       GetProcAddress(module, "DllGetClassObject")))
                                 : nullptr;
    if (!getClassObject) {
        std::printf("FAIL the copy of the module did not load\n");
    } else {
        Ref<IClassFactory> factory;
        Ref<IBaseFilter> camera;
        Ref<IPin> capture;
        Ref<IMjpgClientStream> stream;
        wchar_t url[TS_CAMERA_URL_CAPACITY] = {}, user[TS_CAMERA_FIELD_CAPACITY] = {},
                password[TS_CAMERA_FIELD_CAPACITY] = {}, path[TS_CAMERA_FIELD_CAPACITY] = {};
        if (Check(getClassObject(CLSID_TsMjpgClient, IID_IClassFactory, factory.Out()),
                  "DllGetClassObject") &&
            Check(factory->CreateInstance(nullptr, IID_IBaseFilter, camera.Out()),
                  "CreateInstance") &&
            (capture.p = FirstPin(camera.p, PINDIR_OUTPUT)) != nullptr &&
            Check(capture->QueryInterface(IID_IMjpgClientStream, stream.Out()),
                  "IMjpgClientStream") &&
            Check(stream->GetSettings(url, user, password, path), "GetSettings")) {
            std::printf("settings of the copy: %ls %ls %ls\n", url, user, path);
            if (std::wcscmp(url, L"http://127.0.0.1:9/beside/") == 0 &&
                std::wcscmp(user, L"beside-the-module") == 0 &&
                std::wcscmp(path, L"BESIDE.CGI") == 0)
                result = 0;
            else
                std::printf("FAIL the settings file beside the module was not read\n");
        }
    }
    if (module) FreeLibrary(module);
    DeleteFileW(settings.c_str());
    DeleteFileW(dll.c_str());
    RemoveDirectoryW(folder.c_str());
    return result;
}

// Loads the encoder DLL and writes 30 frames through its C interface. Where the platform has no
// H.264 sink writer, TsEncoderInit must say so: 0, with the cause in TsEncoderLastError.
int Encode(const char* dllPath, const char* outPath) {
    HMODULE dll = LoadLibraryW(Wide(dllPath).c_str());
    if (!dll) {
        std::printf("FAIL LoadLibrary %s: %lu\n", dllPath, GetLastError());
        return 1;
    }
    using CreateFn = void* (*)();
    using InitFn = int32_t (*)(void*, const uint16_t*);
    using WriteFn = void (*)(void*, const void*, int32_t, uint64_t, uint64_t);
    using FinishFn = void (*)(void*);
    using ErrorFn = int32_t (*)(const void*);
    using InitSizeFn = int32_t (*)(void*, const uint16_t*, int32_t, int32_t, int32_t);
    using BitRateFn = int32_t (*)(int32_t, int32_t);
    // Through void*, as FARPROC's own type does not match any of them.
    auto entry = [dll](const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(dll, name));
    };
    auto create = reinterpret_cast<CreateFn>(entry("TsEncoderCreate"));
    auto init = reinterpret_cast<InitFn>(entry("TsEncoderInit"));
    auto write = reinterpret_cast<WriteFn>(entry("TsEncoderWriteRows"));
    auto finish = reinterpret_cast<FinishFn>(entry("TsEncoderFinish"));
    auto lastError = reinterpret_cast<ErrorFn>(entry("TsEncoderLastError"));
    auto destroy = reinterpret_cast<FinishFn>(entry("TsEncoderDestroy"));
    auto initSize = reinterpret_cast<InitSizeFn>(entry("TsEncoderInitSize"));
    auto defaultBitRate = reinterpret_cast<BitRateFn>(entry("TsEncoderDefaultBitRate"));
    if (!create || !init || !write || !finish || !lastError || !destroy || !initSize ||
        !defaultBitRate) {
        std::printf("FAIL the C interface is not exported\n");
        return 1;
    }
    void* encoder = create();
    const std::wstring path = Wide(outPath);
    const std::u16string path16(path.begin(), path.end());
    const int32_t ready = init(encoder, reinterpret_cast<const uint16_t*>(path16.c_str()));
    const unsigned long initError = static_cast<unsigned long>(lastError(encoder));
    std::printf("TsEncoderInit %ld, TsEncoderLastError 0x%08lX\n", long(ready), initError);
    int result = 0;
    if (ready == 1) {
        std::vector<uint32_t> frame(320 * 240);
        for (uint64_t i = 0; i < 30; ++i) {
            for (size_t p = 0; p < frame.size(); ++p) frame[p] = uint32_t(p + i * 4) & 0xFF;
            write(encoder, frame.data(), 320 * 4, i * 400000, 400000);
        }
        finish(encoder);
        WIN32_FILE_ATTRIBUTE_DATA file = {};
        const bool written = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &file) &&
                             (file.nFileSizeLow || file.nFileSizeHigh);
        std::printf("after 30 frames: LastError 0x%08lX, file %s\n",
                    static_cast<unsigned long>(lastError(encoder)),
                    written ? "written" : "missing");
        if (lastError(encoder) != 0 || !written) result = 1;
    } else if (ready != 0 || initError == 0) {
        std::printf("FAIL a failed Init must give 0 and its cause\n");
        result = 1;
    } else {
        std::printf("no H.264 sink writer on this platform: the failure is reported\n");
    }
    // A 1280x720 file: the same outcome as the default one, and rows of its size.
    const int32_t sizedReady =
        initSize(encoder, reinterpret_cast<const uint16_t*>(path16.c_str()), 1280, 720, 0);
    const int32_t sizedError = lastError(encoder);
    std::printf("TsEncoderInitSize 1280x720 %ld, TsEncoderLastError 0x%08lX, default %ld bit/s\n",
                long(sizedReady), static_cast<unsigned long>(sizedError),
                long(defaultBitRate(1280, 720)));
    if (defaultBitRate(1280, 720) != 8000000 || sizedReady != ready ||
        (sizedReady != 1 && sizedError == 0)) {
        std::printf("FAIL TsEncoderInitSize differs from TsEncoderInit\n");
        result = 1;
    } else if (sizedReady == 1) {
        std::vector<uint32_t> frame(1280 * 720, 0x00FF8040);
        for (uint64_t i = 0; i < 5; ++i) write(encoder, frame.data(), 1280 * 4, i * 400000, 400000);
        finish(encoder);
        if (lastError(encoder) != 0) {
            std::printf("FAIL 1280x720 frames: LastError 0x%08lX\n",
                        static_cast<unsigned long>(lastError(encoder)));
            result = 1;
        }
    }
    destroy(encoder);
    FreeLibrary(dll);
    return result;
}

struct OwnWindowSearch {
    DWORD pid;
    HWND found;
};

BOOL CALLBACK OwnWindowProc(HWND hwnd, LPARAM lParam) {
    auto* s = reinterpret_cast<OwnWindowSearch*>(lParam);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != s->pid || !IsWindowVisible(hwnd)) return TRUE;
    s->found = hwnd;
    return FALSE;
}

// A visible top-level window of this process, or null.
HWND FindOwnWindow() {
    OwnWindowSearch search{GetCurrentProcessId(), nullptr};
    EnumWindows(OwnWindowProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

struct EditSearch {
    const wchar_t* text;
    HWND found;
};

BOOL CALLBACK EditProc(HWND child, LPARAM lParam) {
    auto* s = reinterpret_cast<EditSearch*>(lParam);
    wchar_t cls[16] = {}, value[256] = {};
    GetClassNameW(child, cls, 16);
    GetWindowTextW(child, value, 256);
    if (_wcsicmp(cls, L"Edit") == 0 && std::wcscmp(value, s->text) == 0) s->found = child;
    return !s->found;
}

// The descendant edit control of window that shows text, or null (the page's controls come
// from its dialog template, their text from the object's settings).
HWND FindEdit(HWND window, const wchar_t* text) {
    EditSearch search{text, nullptr};
    EnumChildWindows(window, EditProc, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Counts the dark (text) and light (background) pixels of a rectangle of a bottom-up 24-bit
// capture of width w and height h; the rectangle is in the capture's top-down coordinates.
void CountInk(const BYTE* bits, int w, int h, RECT r, int* dark, int* light) {
    const int stride = (w * 3 + 3) & ~3;
    *dark = *light = 0;
    for (int y = std::max<int>(r.top, 0); y < std::min<int>(r.bottom, h); ++y)
        for (int x = std::max<int>(r.left, 0); x < std::min<int>(r.right, w); ++x) {
            const BYTE* p = bits + size_t(h - 1 - y) * size_t(stride) + size_t(x) * 3;
            const int sum = p[0] + p[1] + p[2];
            if (sum < 3 * 100) ++*dark;
            if (sum > 3 * 200) ++*light;
        }
}

// Captures the property frame into a 24-bit BMP once it is up and its page shows the camera
// URL, then closes it.
void CaptureAndClose(const std::string& path, std::atomic<bool>* done) {
    HWND frame = nullptr;
    for (int i = 0; i < 200 && !frame; ++i) {
        Sleep(100);
        frame = FindOwnWindow();
    }
    if (!frame) return;
    Sleep(1500);  // let it paint
    RECT rc;
    GetWindowRect(frame, &rc);
    const int w = rc.right - rc.left, h = rc.bottom - rc.top;
    wchar_t title[128] = {};
    GetWindowTextW(frame, title, 128);
    std::printf("frame \"%ls\" at %ld,%ld size %dx%d\n", title, rc.left, rc.top, w, h);
    const HWND edit = FindEdit(frame, L"http://127.0.0.1:8080/");
    bool shown = edit != nullptr;
    if (!shown) std::printf("FAIL no edit control shows the camera URL\n");
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO bi = {};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap && w > 0 && h > 0) {
        HGDIOBJ old = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, w, h, screen, rc.left, rc.top, SRCCOPY);
        GdiFlush();
        if (edit) {
            // The URL is painted on the screen: dark text on a light field inside the control.
            RECT field;
            GetWindowRect(edit, &field);
            OffsetRect(&field, -rc.left, -rc.top);
            InflateRect(&field, -3, -3);  // inside the control's edge
            int dark = 0, light = 0;
            CountInk(static_cast<const BYTE*>(bits), w, h, field, &dark, &light);
            const int area = (field.right - field.left) * (field.bottom - field.top);
            std::printf("URL field %ldx%ld: %d dark, %d light pixels\n", field.right - field.left,
                        field.bottom - field.top, dark, light);
            if (dark < 40 || light < area / 2) {
                std::printf("FAIL the URL field is not painted with its text\n");
                shown = false;
            }
        }
        const DWORD stride = DWORD((w * 3 + 3) & ~3);
        BITMAPFILEHEADER fh = {};
        fh.bfType = 0x4D42;
        fh.bfOffBits = sizeof fh + sizeof(BITMAPINFOHEADER);
        fh.bfSize = fh.bfOffBits + stride * DWORD(h);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(&fh, sizeof fh, 1, f);
            std::fwrite(&bi.bmiHeader, sizeof(BITMAPINFOHEADER), 1, f);
            std::fwrite(bits, stride, size_t(h), f);
            std::fclose(f);
            *done = shown;
            std::printf("frame %dx%d captured to %s\n", w, h, path.c_str());
        }
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    PostMessageW(frame, WM_CLOSE, 0, 0);
}

// Shows the pages object names in a property frame and captures the frame to path.
int ShowPagesOf(IUnknown* object, const wchar_t* caption, const char* path) {
    Ref<ISpecifyPropertyPages> specify;
    if (!Check(object->QueryInterface(IID_ISpecifyPropertyPages, specify.Out()),
               "ISpecifyPropertyPages"))
        return 1;
    CAUUID pages = {};
    if (!Check(specify->GetPages(&pages), "GetPages")) return 1;
    std::atomic<bool> captured{false};
    std::thread closer(CaptureAndClose, std::string(path), &captured);
    const HRESULT hr = OleCreatePropertyFrame(nullptr, 0, 0, caption, 1, &object, pages.cElems,
                                              pages.pElems, 0, 0, nullptr);
    closer.join();
    CoTaskMemFree(pages.pElems);
    if (!Check(hr, "OleCreatePropertyFrame")) return 1;
    if (!captured) {
        std::printf("FAIL the property frame did not come up with the page\n");
        return 1;
    }
    return 0;
}

// The filter's pages, then its capture pin's, with loopback settings to show.
int ShowPages(const char* filterPath, const char* pinPath) {
    Ref<IBaseFilter> camera;
    if (!Check(CoCreateInstance(CLSID_TsMjpgClient, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                camera.Out()),
               "CoCreateInstance(camera)"))
        return 1;
    Ref<IMJpgFilter> filter;
    if (!Check(camera->QueryInterface(IID_IMJpgFilter, filter.Out()), "IMJpgFilter") ||
        !Check(filter->SetUrl(L"http://127.0.0.1:8080/"), "SetUrl"))
        return 1;
    Ref<IPin> capture;
    capture.p = FirstPin(camera.p, PINDIR_OUTPUT);
    Ref<IMjpgClientStream> stream;
    if (!capture.p ||
        !Check(capture->QueryInterface(IID_IMjpgClientStream, stream.Out()), "IMjpgClientStream") ||
        !Check(stream->SetSettings(L"http://127.0.0.1:8080/", L"admin", L"", L"MJPEG.CGI"),
               "SetSettings"))
        return 1;
    const int first = ShowPagesOf(camera.p, L"Tessaro IP Camera", filterPath);
    return first | ShowPagesOf(capture.p, L"Capture", pinPath);
}

// The version resource: the fixed file and product versions, and the string table's.
int Version(const char* dll, const char* want) {
    const std::wstring path = Wide(dll);
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &handle);
    std::vector<BYTE> data(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixedSize = 0;
    wchar_t* text = nullptr;
    UINT textSize = 0;
    if (!size || !GetFileVersionInfoW(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) ||
        !fixed ||
        !VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\ProductVersion",
                        reinterpret_cast<void**>(&text), &textSize)) {
        std::printf("FAIL %s has no version resource\n", dll);
        return 1;
    }
    char got[64];
    std::snprintf(got, sizeof got, "%u.%u.%u", unsigned(HIWORD(fixed->dwFileVersionMS)),
                  unsigned(LOWORD(fixed->dwFileVersionMS)),
                  unsigned(HIWORD(fixed->dwFileVersionLS)));
    std::printf("%s: file version %s, product version \"%ls\"\n", dll, got, text);
    if (std::strcmp(got, want) != 0 || Wide(want) != text ||
        fixed->dwProductVersionMS != fixed->dwFileVersionMS) {
        std::printf("FAIL the version is not %s\n", want);
        return 1;
    }
    return 0;
}

// The type library in the module: each interface and class by its identifier, with its name.
int TypeLibrary(const char* dll) {
    Ref<ITypeLib> library;
    if (!Check(LoadTypeLib(Wide(dll).c_str(), library.Put()), "LoadTypeLib")) return 1;
    struct Entry {
        const GUID* guid;
        const wchar_t* name;
        TYPEKIND kind;
    };
    const Entry entries[] = {
        {&IID_IMJpgFilter, L"IMJpgFilter", TKIND_INTERFACE},
        {&IID_IMjpgClientStream, L"IMjpgClientStream", TKIND_INTERFACE},
        {&IID_IMjpgCameraStatus, L"IMjpgCameraStatus", TKIND_INTERFACE},
        {&IID_IMjpgCameraStatus2, L"IMjpgCameraStatus2", TKIND_INTERFACE},
        {&IID_IMjpgCameraTls, L"IMjpgCameraTls", TKIND_INTERFACE},
        {&IID_ITextAdditor, L"ITextAdditor", TKIND_INTERFACE},
        {&IID_IFrameDropper, L"IFrameDropper", TKIND_INTERFACE},
        {&CLSID_TsMjpgClient, L"TsMjpgClient", TKIND_COCLASS},
        {&CLSID_TsIpCamProperties, L"TsIpCamProperties", TKIND_COCLASS},
        {&CLSID_TsIpCamStreamProperties, L"TsIpCamStreamProperties", TKIND_COCLASS},
        {&CLSID_TsTextWriter, L"TsTextWriter", TKIND_COCLASS},
        {&CLSID_TsDropper, L"TsDropper", TKIND_COCLASS},
    };
    int failures = 0;
    for (const Entry& e : entries) {
        Ref<ITypeInfo> info;
        BSTR name = nullptr;
        TYPEATTR* attr = nullptr;
        const bool found =
            SUCCEEDED(library->GetTypeInfoOfGuid(*e.guid, info.Put())) &&
            SUCCEEDED(info->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)) &&
            SUCCEEDED(info->GetTypeAttr(&attr));
        const bool right =
            found && name && std::wcscmp(name, e.name) == 0 && attr->typekind == e.kind;
        std::printf("%ls: %s\n", e.name, right ? "found" : "FAIL missing or wrong");
        if (attr) info->ReleaseTypeAttr(attr);
        SysFreeString(name);
        if (!right) ++failures;
    }
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
    int result = 2;
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "enum" && argc == 3)
        result = Enumerate(std::strcmp(argv[2], "present") == 0);
    else if (command == "graph" && argc == 6)
        result = RunGraph(argv[2], argv[3], argv[4], std::atol(argv[5]));
    else if (command == "capture" && argc == 6)
        result = CaptureGraph(argv[2], argv[3], argv[4], std::atol(argv[5]));
    else if (command == "sizes" && argc == 5)
        result = Sizes(argv[2], argv[3], argv[4]);
    else if (command == "refused" && argc == 4)
        result = Refused(argv[2], argv[3]);
    else if (command == "tls" && argc == 7)
        result = Tls(argv[2], argv[3], argv[4], argv[5], argv[6]);
    else if (command == "nofont" && argc == 5)
        result = MissingFont(argv[2], argv[3], argv[4]);
    else if (command == "defaults" && argc == 3)
        result = ModuleDefaults(argv[2]);
    else if (command == "encoder" && argc == 4)
        result = Encode(argv[2], argv[3]);
    else if (command == "version" && argc == 4)
        result = Version(argv[2], argv[3]);
    else if (command == "typelib" && argc == 3)
        result = TypeLibrary(argv[2]);
    else if (command == "pages" && argc == 4)
        result = ShowPages(argv[2], argv[3]);
    else
        std::fprintf(
            stderr,
            "usage: wine_smoke enum present|absent | graph URL USER ENV N | capture URL USER ENV N "
            "| "
            "refused URL USER | tls URL USER ENV PIN|- pinned|refused | nofont URL USER ENV | "
            "defaults DLL | encoder DLL OUT.mp4 | version DLL X.Y.Z | typelib DLL | pages "
            "FILTER.bmp PIN.bmp\n");
    CoUninitialize();
    return result;
}
