// Fixtures of the camera filter suites.
#include "camera_filter_support.h"

#include <chrono>
#include <cstring>
#include <filesystem>

namespace tstest {

// ---- module ----

CameraModule::CameraModule() : FilterModule(CAMERA_MODULE) {}

// Any failure returns before Load, and nothing is reported here, so callers have to check
// Loaded(). A null settings leaves the copy without a settings file.
CameraModule::CameraModule(const TempDir& dir, const char* settings) {
    const std::string copy = dir.File("TsMjpgClient.so");
    std::error_code ec;
    std::filesystem::copy_file(CAMERA_MODULE, copy, ec);
    if (ec) return;
    if (settings && !WriteFile(dir.File("TsMjpgClient.defaults"), settings)) return;
    Load(copy);
}

// ---- grabber callback ----

HRESULT GrabberRecorder::SampleCB(double, IMediaSample* sample) {
    Grabbed g;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    g.length = sample->GetActualDataLength();
    g.timeResult = sample->GetTime(&g.start, &g.end);
    g.syncPoint = sample->IsSyncPoint() == S_OK;
    if (clock) clock->GetTime(&g.arrival);
    std::lock_guard<std::mutex> lock(mutex_);
    if (p && g.length > 0) last_.assign(p, p + g.length);
    grabbed_.push_back(std::move(g));
    cv_.notify_all();
    return S_OK;
}

std::vector<Grabbed> GrabberRecorder::Snapshot() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grabbed_;
}

size_t GrabberRecorder::Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return grabbed_.size();
}

// Restarts the count too, so a later WaitFor(3) needs three new samples.
void GrabberRecorder::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    grabbed_.clear();
    last_.clear();
}

bool GrabberRecorder::WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is tested before sleeping, so samples that already arrived count; false means
    // the time ran out.
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return grabbed_.size() >= n; });
}

Frame GrabberRecorder::Last() {
    std::lock_guard<std::mutex> lock(mutex_);
    return last_;
}

// ---- graph ----

CameraGraph::CameraGraph(const CameraModule& module) {
    NewGraph(&graph, &control);
    // Failures here leave null pointers, which Build turns into E_FAIL.
    if (SUCCEEDED(module.CreateFilter(&camera))) {
        IPin* pin = OnlyPin(camera.Get(), PINDIR_OUTPUT);
        if (pin) pin->QueryInterface(IID_IMjpgClientStream, settings.AsVoidOut());
    }
    NewGrabber(&recorder, &grabberFilter, &grabber);
}

// Releases the grabber explicitly because recorder, declared last, would otherwise be destroyed
// before the interfaces that may still call it.
CameraGraph::~CameraGraph() {
    StopAndEmpty(graph.Get(), control.Get(), grabber.Get(), {grabberFilter.Get(), camera.Get()});
    control.Reset();
    graph.Reset();
    grabber.Reset();
    grabberFilter.Reset();
    settings.Reset();
    camera.Reset();
}

HRESULT CameraGraph::Build(bool connect) {
    if (!graph || !control || !camera || !settings || !grabber) return E_FAIL;
    HRESULT hr = graph->AddFilter(camera.Get(), u"Camera");
    if (SUCCEEDED(hr)) hr = graph->AddFilter(grabberFilter.Get(), u"Grabber");
    // Without connect both filters are in the graph but unjoined, so a test can connect them with
    // its own media type.
    if (FAILED(hr) || !connect) return hr;
    return graph->Connect(CapturePin(), GrabberPin());
}

HRESULT CameraGraph::WithoutClock() {
    ComPtr<IMediaFilter> media;
    HRESULT hr = graph.As(IID_IMediaFilter, &media);
    return SUCCEEDED(hr) ? media->SetSyncSource(nullptr) : hr;
}

ComPtr<IReferenceClock> CameraGraph::GraphClock() {
    ComPtr<IMediaFilter> media;
    ComPtr<IReferenceClock> clock;
    if (SUCCEEDED(graph.As(IID_IMediaFilter, &media)))
        media->GetSyncSource(clock.ReleaseAndGetAddressOf());
    return clock;
}

// Uses settings unchecked, so call it after Build has succeeded.
HRESULT CameraGraph::PointAt(const std::string& url) {
    return settings->SetSettings(TsUtf8ToUtf16(url).c_str(), u"user", u"secret", u"MJPEG.CGI");
}

// ---- camera ----

LoopbackCamera::LoopbackCamera(std::vector<BYTE> jpeg) : jpeg_(std::move(jpeg)) {
    // The handler reads jpeg_ through this; jpeg_ is declared before server_ and so outlives it.
    server_ = std::make_unique<LoopbackServer>([this](ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        const std::string boundary = "myboundary";
        if (!c.Send(MultipartStreamHead(boundary))) return;
        // A 40 ms gap gives about 1000 / 40 = 25 pictures a second.
        StreamJpegParts(c, boundary, std::string(jpeg_.begin(), jpeg_.end()), 40);
    });
}

}  // namespace tstest
