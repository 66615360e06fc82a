// The camera filter as a host uses it, through the toolkit's public headers only: registered
// with tsregsvr, found by the device enumerator as "Tessaro IP Camera", and run as camera ->
// text overlay -> frame dropper (one in 5) -> sample grabber against tscam at 25 pictures a
// second, with the camera going away and coming back; and the same chain built as capture hosts
// build it, with the capture graph builder (a smart tee, a preview beside the capture stream).
#include <gtest/gtest.h>
#include <signal.h>
#include <tessaro/tessaro.h>
#include <tsdshow/dshow.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "child_process.h"
#include "grabber_callback.h"
#include "graph_helpers.h"
#include "registry_helpers.h"
#include "temp_registry.h"
#include "wait_until.h"

namespace {

using Frame = std::vector<BYTE>;
using Clock = std::chrono::steady_clock;

// HasLabelBox spells these bytes out again in frame order (0x56, 0x34, 0x12), so a change here has
// to be made there too.
constexpr DWORD kBoxColour = 0xFF123456;  // the label's box: red 0x12, green 0x34, blue 0x56

// Without TS_BIN_DIR the program is looked for in the current directory.
std::string Bin(const std::string& name) {
    const char* dir = std::getenv("TS_BIN_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

// tscam at 25 pictures a second on port (0: a free one), stopped by the destructor.
class Tscam {
  public:
    explicit Tscam(uint16_t port) {
        child_ = std::make_unique<tstest::ChildProcess>(
            std::vector<std::string>{Bin("tscam"), "--port", std::to_string(port), "--fps", "25"},
            std::vector<std::string>{}, dir_.File("out"), dir_.File("out"));
        const std::string prefix = "listening on http://127.0.0.1:";
        // The port is parsed only once the newline after it has arrived. The file is read while
        // the child is still writing it, and a half-written "8081" could otherwise be taken as 80.
        // If no full line comes within 5 seconds port_ stays 0, which is why the tests check
        // Port() before they go on.
        tstest::WaitUntil(
            [&] {
                const std::string out = tstest::ReadFile(dir_.File("out"));
                const size_t at = out.find(prefix);
                if (at == std::string::npos || out.find('\n', at) == std::string::npos)
                    return false;
                port_ = uint16_t(std::atoi(out.c_str() + at + prefix.size()));
                return true;
            },
            5000);
    }
    uint16_t Port() const { return port_; }
    void Stop() {
        // SIGINT asks the program to end, and the wait of up to 5 seconds keeps the test from
        // going on while it is still shutting down.
        kill(child_->Pid(), SIGINT);
        child_->Wait(5000);
    }

  private:
    // Declared before child_, so it is destroyed after it: the directory has to be there for as
    // long as the child may write its output into it.
    tstest::TempDir dir_;
    std::unique_ptr<tstest::ChildProcess> child_;
    uint16_t port_ = 0;
};

// Keeps every sample's bytes and when it came.
class Recorder final : public tstest::GrabberCallback {
  public:
    // Called on a streaming thread while the test thread reads, hence the lock. The bytes are
    // copied because the sample's buffer goes back to its allocator and is filled again after the
    // callback.
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        const LONG n = sample->GetActualDataLength();
        std::lock_guard<std::mutex> lock(mutex_);
        if (data && n > 0) frames_.emplace_back(data, data + n);
        times_.push_back(Clock::now());
        return S_OK;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return frames_.size();
    }
    // Hands back copies, so the caller can look at them without the lock while more samples
    // arrive. A from beyond the end is clamped and gives an empty vector rather than an invalid
    // range.
    std::vector<Frame> Frames(size_t from) {
        std::lock_guard<std::mutex> lock(mutex_);
        return {frames_.begin() + std::min(from, frames_.size()), frames_.end()};
    }

  private:
    std::mutex mutex_;
    std::vector<Frame> frames_;
    std::vector<Clock::time_point> times_;
};

// The pixel (x, y), counted from the top left of the picture, of a bottom-up RGB24 frame.
const BYTE* Pixel(const Frame& f, int x, int y) {
    // Valid only for a full 320 x 240 frame of 230400 bytes. Row 0 in memory is the bottom line,
    // so y is turned round: (310, 230) is memory row 9, pixel 9 * 320 + 310 = 3190, byte offset
    // 9570. A row is 960 bytes, a multiple of 4, so there is no padding to skip. The three bytes
    // are blue, green, red.
    return &f[(size_t(239 - y) * 320 + size_t(x)) * 3];
}

// The status picture's blue background, in the bottom right corner.
bool IsStatus(const Frame& f) {
    // The size is checked before Pixel indexes into the frame. 230400 is 320 * 240 * 3.
    if (f.size() != 230400) return false;
    const BYTE* p = Pixel(f, 310, 230);
    // Blue 255, green 10, red 10. IsCamera wants blue below 100 at the same spot, so no frame can
    // pass both tests.
    return p[0] == 255 && p[1] == 10 && p[2] == 10;
}

// tscam's picture: its green band over the bottom quarter.
bool IsCamera(const Frame& f) {
    if (f.size() != 230400) return false;
    const BYTE* p = Pixel(f, 310, 230);
    // Ranges instead of exact values, so that the small colour shifts of JPEG coding do not
    // matter.
    return p[1] > 150 && p[0] < 100 && p[2] < 100;
}

// The label's box colour fills part of the rectangle at its origin.
bool HasLabelBox(const Frame& f) {
    int hits = 0;
    // The scan starts at (10, 200), the origin the test gives to SetText, and covers 12 rows of 30
    // pixels, 360 in all. More than 20 exact matches are enough, because the letters cover part of
    // the box.
    for (int y = 200; y < 212; ++y)
        for (int x = 10; x < 40; ++x) {
            const BYTE* p = Pixel(f, x, y);
            hits += p[0] == 0x56 && p[1] == 0x34 && p[2] == 0x12;
        }
    return hits > 20;
}

// A media type that GetFormat handed out, freed as a host without the base classes does.
void FreeType(AM_MEDIA_TYPE* mt) {
    // The format block goes first, since its pointer is read from the structure that the last line
    // frees.
    CoTaskMemFree(mt->pbFormat);
    if (mt->pUnk) mt->pUnk->Release();
    CoTaskMemFree(mt);
}

// The camera filter from the video capture source category, by its name.
HRESULT FindCamera(ComPtr<IBaseFilter>* camera) {
    ComPtr<ICreateDevEnum> devices;
    HRESULT hr = CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_ICreateDevEnum, devices.AsVoidOut());
    if (FAILED(hr)) return hr;
    ComPtr<IEnumMoniker> monikers;
    hr = devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory,
                                        monikers.ReleaseAndGetAddressOf(), 0);
    // An empty category gives S_FALSE and no enumerator, so a FAILED check would let a null
    // pointer through to the loop.
    if (hr != S_OK) return E_FAIL;
    ComPtr<IMoniker> moniker;
    while (monikers->Next(1, moniker.ReleaseAndGetAddressOf(), nullptr) == S_OK) {
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsVoidOut())))
            continue;
        VARIANT name;
        // Read looks at the variant's type on entry, so it has to start as VT_EMPTY.
        VariantInit(&name);
        const bool ours = SUCCEEDED(bag->Read(u"FriendlyName", &name, nullptr)) &&
                          name.vt == VT_BSTR &&
                          std::u16string(name.bstrVal) == u"Tessaro IP Camera";
        // Frees the string that Read allocated, whether or not it matched. The comparison is
        // therefore done first and kept in ours.
        VariantClear(&name);
        // Only the matching moniker is bound to an object, so no other capture device on the
        // machine is created.
        if (ours)
            return moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, camera->AsVoidOut());
    }
    return E_FAIL;
}

// Waits up to ms for EC_TS_CAMERA_STATE with a state for which want holds.
bool WaitForState(IMediaEvent* events, const std::function<bool(LONG)>& want, int ms) {
    // Events are taken off the queue as they are read, the ones that do not match included. Waits
    // must therefore follow the order in which the states occur, since a later call cannot find an
    // event that an earlier one has passed over.
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        LONG code = 0;
        LONG_PTR p1 = 0, p2 = 0;
        // Waits at most 50 ms for an event, so the deadline is looked at regularly even when the
        // graph is silent.
        if (events->GetEvent(&code, &p1, &p2, 50) != S_OK) continue;
        // Evaluated before FreeEventParams, which has to follow each successful GetEvent whatever
        // the event code is.
        const bool hit = code == EC_TS_CAMERA_STATE && want(LONG(p1));
        events->FreeEventParams(code, p1, p2);
        if (hit) return true;
    }
    return false;
}

TEST(CameraHost, FoundByEnumerationPacedByTheCameraAndTellsWhenItIsAway) {
    // Declared first and so destroyed last, after the graph and the filters made from the
    // registered modules have been released.
    tstest::TempRegistry registry;
    const char* dir = std::getenv("TS_MODULE_DIR");
    ASSERT_NE(dir, nullptr);
    for (const char* module : {"TsMjpgClient.so", "TsTextWriter.so", "TsDropper.so"})
        ASSERT_EQ(tstest::RunRegsvr({std::string(dir) + "/" + module}), 0) << module;

    // Held by pointer so that the test can destroy the camera and start another in mid-run. The
    // port is copied below because it is needed after the first camera is gone.
    auto camera = std::make_unique<Tscam>(0);
    ASSERT_NE(camera->Port(), 0);
    const uint16_t port = camera->Port();

    ComPtr<IBaseFilter> source, overlay, dropper, grabberFilter;
    ASSERT_EQ(FindCamera(&source), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TsTextWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               overlay.AsVoidOut()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TsDropper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               dropper.AsVoidOut()),
              S_OK);
    Recorder recorder;
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(tstest::NewGrabber(&recorder, &grabberFilter, &grabber), S_OK);
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IMediaEventEx> events;
    ASSERT_EQ(tstest::NewGraph(&graph, &control, &events), S_OK);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Camera"), S_OK);
    ASSERT_EQ(graph->AddFilter(overlay.Get(), u"Label"), S_OK);
    ASSERT_EQ(graph->AddFilter(dropper.Get(), u"Dropper"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), u"Grabber"), S_OK);

    IPin* capture = tstest::OnlyPin(source.Get(), PINDIR_OUTPUT);
    ASSERT_NE(capture, nullptr);
    ComPtr<IMjpgClientStream> settings;
    ComPtr<IMjpgCameraStatus> status;
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(capture->QueryInterface(IID_IMjpgClientStream, settings.AsVoidOut()), S_OK);
    ASSERT_EQ(capture->QueryInterface(IID_IMjpgCameraStatus, status.AsVoidOut()), S_OK);
    ASSERT_EQ(capture->QueryInterface(IID_IAMStreamConfig, config.AsVoidOut()), S_OK);
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::u16string wideUrl(url.begin(), url.end());
    ASSERT_EQ(settings->SetSettings(wideUrl.c_str(), u"", u"", u"MJPEG.CGI"), S_OK);

    // The pin refuses a size it does not deliver, and keeps its format.
    AM_MEDIA_TYPE* mt = nullptr;
    // GetFormat returns a copy that the caller owns. Editing it changes nothing in the pin until
    // SetFormat accepts it, and each copy needs its own FreeType before mt is used again.
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat);
    vih->bmiHeader.biWidth = 641;  // odd: no capability describes it
    vih->bmiHeader.biHeight = 480;
    EXPECT_EQ(config->SetFormat(mt), VFW_E_INVALIDMEDIATYPE);
    FreeType(mt);
    ASSERT_EQ(config->GetFormat(&mt), S_OK);
    EXPECT_EQ(reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader.biWidth, 320);
    FreeType(mt);

    ComPtr<ITextAdditor> label;
    ASSERT_EQ(overlay->QueryInterface(IID_ITextAdditor, label.AsVoidOut()), S_OK);
    ASSERT_EQ(label->SetText(u"DOOR", 10, 200, 0xFFFFFFFF), S_OK);
    ASSERT_EQ(label->SetBackgroundColor(kBoxColour), S_OK);
    ComPtr<IFrameDropper> oneIn;
    ASSERT_EQ(dropper->QueryInterface(IID_IFrameDropper, oneIn.AsVoidOut()), S_OK);
    ASSERT_EQ(oneIn->SetFrameInterval(5), S_OK);

    auto inputOf = [](IBaseFilter* f) { return tstest::OnlyPin(f, PINDIR_INPUT); };
    auto outputOf = [](IBaseFilter* f) { return tstest::OnlyPin(f, PINDIR_OUTPUT); };
    ASSERT_EQ(graph->Connect(capture, inputOf(overlay.Get())), S_OK);
    ASSERT_EQ(graph->Connect(outputOf(overlay.Get()), inputOf(dropper.Get())), S_OK);
    ASSERT_EQ(graph->Connect(outputOf(dropper.Get()), inputOf(grabberFilter.Get())), S_OK);

    ASSERT_EQ(control->Run(), S_OK);
    // Reading the state event first proves that the source has reached the camera. The wait after
    // it then proves that pictures get through the whole chain.
    ASSERT_TRUE(WaitForState(
        events.Get(), [](LONG s) { return s == TS_CAMERA_STATE_READING; }, 5000));
    ASSERT_TRUE(tstest::WaitUntil(
        [&] {
            auto frames = recorder.Frames(0);
            // Only the newest frame is judged, so pictures of another kind that came before the
            // camera's do not fail the test.
            return !frames.empty() && IsCamera(frames.back());
        },
        5000));

    // Two seconds of a 25-per-second camera behind a one-in-5 dropper: about 10 pictures, each
    // a new one with the label box on it.
    const size_t from = recorder.Count();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto frames = recorder.Frames(from);
    // 2 s * 25 / 5 gives 10 pictures. The limits of 6 and 14 leave room for a busy machine, yet
    // would catch a dropper that lets everything through (about 50).
    EXPECT_GE(frames.size(), 6u);
    EXPECT_LE(frames.size(), 14u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(IsCamera(frames[i]));
        EXPECT_TRUE(HasLabelBox(frames[i]));
        if (i > 0) {
            // Compares all bytes with the frame before, so a picture delivered twice would show up
            // here.
            EXPECT_NE(frames[i], frames[i - 1]) << "a new picture each time";
        }
    }

    // The camera goes away: the state says so, the event tells it, status pictures come.
    camera->Stop();
    camera.reset();
    ASSERT_TRUE(WaitForState(
        events.Get(), [](LONG s) { return s != TS_CAMERA_STATE_READING; }, 5000));
    // Counted after the event, so frames recorded while the camera was still being read are left
    // out.
    const size_t away = recorder.Count();
    ASSERT_TRUE(tstest::WaitUntil(
        [&] {
            auto got = recorder.Frames(away);
            return !got.empty() && IsStatus(got.back());
        },
        5000));
    LONG state = -1;
    DWORD lastError = 0;
    LONGLONG fromCamera = 0, statusDelivered = 0;
    ASSERT_EQ(status->GetStatus(&state, &lastError, &fromCamera, &statusDelivered), S_OK);
    EXPECT_NE(state, TS_CAMERA_STATE_READING);
    EXPECT_NE(lastError, 0u);
    // Counted at the source pin, ahead of the dropper: the two seconds above alone bring about 50
    // pictures, while the recorder got only about 10 of them.
    EXPECT_GT(fromCamera, 40);
    EXPECT_GT(statusDelivered, 0);
    EXPECT_TRUE(HasLabelBox(recorder.Frames(away).back())) << "the label on the status picture";

    // It comes back on the same port: camera pictures again, soon after.
    camera = std::make_unique<Tscam>(port);
    ASSERT_EQ(camera->Port(), port);
    // Taken before the wait for the event this time, so camera pictures that arrive before the
    // event is read count too. Late status pictures may be among them, which is why the last frame
    // is the one checked.
    const size_t back = recorder.Count();
    ASSERT_TRUE(WaitForState(
        events.Get(), [](LONG s) { return s == TS_CAMERA_STATE_READING; }, 3000));
    EXPECT_TRUE(tstest::WaitUntil(
        [&] {
            auto got = recorder.Frames(back);
            return !got.empty() && IsCamera(got.back());
        },
        3000));

    // Done while recorder still exists: it lives on the stack, and the streaming threads must not
    // call it after the test returns.
    tstest::StopAndEmpty(graph.Get(), control.Get(), grabber.Get(),
                         {source.Get(), overlay.Get(), dropper.Get(), grabberFilter.Get()});
}

// Sample times and the graph clock's time at their arrival.
class TimeRecorder final : public tstest::GrabberCallback {
  public:
    struct Sample {
        HRESULT timeResult;
        REFERENCE_TIME start;
        REFERENCE_TIME arrival;
    };
    explicit TimeRecorder(IReferenceClock* clock) : clock_(clock) {}
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample* sample) override {
        Sample s{};
        REFERENCE_TIME end = 0;
        // The result is kept along with the time, because a sample without times is a valid
        // outcome that the test checks for. start then stays 0 and means nothing.
        s.timeResult = sample->GetTime(&s.start, &end);
        // Read before taking the lock, so that waiting for the test thread does not make the
        // arrival look later than it was.
        clock_->GetTime(&s.arrival);
        std::lock_guard<std::mutex> lock(mutex_);
        samples_.push_back(s);
        return S_OK;
    }
    std::vector<Sample> Samples() {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

  private:
    // Not owned: the clock must outlive the recorder. The test declares its clock pointer before
    // both recorders, so it is released after them.
    IReferenceClock* clock_;
    std::mutex mutex_;
    std::vector<Sample> samples_;
};

TEST(CameraHost, StandardCaptureGraphThroughTheCaptureGraphBuilder) {
    tstest::TempRegistry registry;
    const char* dir = std::getenv("TS_MODULE_DIR");
    ASSERT_NE(dir, nullptr);
    for (const char* module : {"TsMjpgClient.so", "TsTextWriter.so", "TsDropper.so"})
        ASSERT_EQ(tstest::RunRegsvr({std::string(dir) + "/" + module}), 0) << module;
    Tscam camera(0);
    ASSERT_NE(camera.Port(), 0);

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ASSERT_EQ(tstest::NewGraph(&graph, &control), S_OK);
    ComPtr<IMediaFilter> media;
    ASSERT_EQ(graph.As(IID_IMediaFilter, &media), S_OK);
    ComPtr<IReferenceClock> clock;
    ASSERT_EQ(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IReferenceClock, clock.AsVoidOut()),
              S_OK);
    // The graph gets a clock the test holds, instead of choosing one itself, so that the sample
    // times and the arrival times read by the recorders come from the same clock.
    ASSERT_EQ(media->SetSyncSource(clock.Get()), S_OK);

    ComPtr<IBaseFilter> source, overlay, dropper, captureFilter, previewFilter;
    ASSERT_EQ(FindCamera(&source), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TsTextWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               overlay.AsVoidOut()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TsDropper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               dropper.AsVoidOut()),
              S_OK);
    TimeRecorder captured(clock.Get()), previewed(clock.Get());
    ComPtr<ISampleGrabber> captureGrabber, previewGrabber;
    ASSERT_EQ(tstest::NewGrabber(&captured, &captureFilter, &captureGrabber), S_OK);
    ASSERT_EQ(tstest::NewGrabber(&previewed, &previewFilter, &previewGrabber), S_OK);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Camera"), S_OK);
    ASSERT_EQ(graph->AddFilter(overlay.Get(), u"Label"), S_OK);
    ASSERT_EQ(graph->AddFilter(dropper.Get(), u"Dropper"), S_OK);
    ASSERT_EQ(graph->AddFilter(captureFilter.Get(), u"Capture grabber"), S_OK);
    ASSERT_EQ(graph->AddFilter(previewFilter.Get(), u"Preview grabber"), S_OK);

    ComPtr<ICaptureGraphBuilder2> builder;
    ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC_SERVER,
                               IID_ICaptureGraphBuilder2, builder.AsVoidOut()),
              S_OK);
    ASSERT_EQ(builder->SetFiltergraph(graph.Get()), S_OK);
    ComPtr<IMjpgClientStream> settings;
    // The builder finds the pin by category and media type and asks it for the interface, so the
    // test need not pick out the pin itself.
    ASSERT_EQ(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source.Get(),
                                     IID_IMjpgClientStream, settings.AsVoidOut()),
              S_OK);
    const std::string url = "http://127.0.0.1:" + std::to_string(camera.Port()) + "/";
    const std::u16string wideUrl(url.begin(), url.end());
    ASSERT_EQ(settings->SetSettings(wideUrl.c_str(), u"", u"", u"MJPEG.CGI"), S_OK);
    ComPtr<IFrameDropper> oneIn;
    ASSERT_EQ(dropper->QueryInterface(IID_IFrameDropper, oneIn.AsVoidOut()), S_OK);
    ASSERT_EQ(oneIn->SetFrameInterval(5), S_OK);

    // Camera, overlay as the filter in between, dropper as the end of this call. RenderStream
    // takes only one filter in between, so the grabber is joined on by a second call that starts
    // at the dropper.
    ASSERT_EQ(builder->RenderStream(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Video, source.Get(),
                                    overlay.Get(), dropper.Get()),
              S_OK);
    ASSERT_EQ(builder->RenderStream(nullptr, nullptr, dropper.Get(), nullptr, captureFilter.Get()),
              S_OK);
    // A success code other than S_OK: the source has no preview pin of its own, so the builder
    // took the preview from a smart tee. The exact value is compared because SUCCEEDED could not
    // tell the two cases apart.
    EXPECT_EQ(builder->RenderStream(&PIN_CATEGORY_PREVIEW, &MEDIATYPE_Video, source.Get(), nullptr,
                                    previewFilter.Get()),
              VFW_S_NOPREVIEWPIN);
    // The camera feeds a smart tee, whose capture output feeds the label.
    ComPtr<IPin> teeInput;
    ASSERT_EQ(tstest::OnlyPin(source.Get(), PINDIR_OUTPUT)
                  ->ConnectedTo(teeInput.ReleaseAndGetAddressOf()),
              S_OK);
    PIN_INFO info{};
    ASSERT_EQ(teeInput->QueryPinInfo(&info), S_OK);
    CLSID clsid{};
    info.pFilter->GetClassID(&clsid);
    // QueryPinInfo adds a reference to the filter it reports, which the caller has to release.
    info.pFilter->Release();
    EXPECT_EQ(clsid, CLSID_SmartTee);

    // Stream time 0 is now.
    ASSERT_EQ(control->Pause(), S_OK);
    REFERENCE_TIME tStart = 0;
    clock->GetTime(&tStart);
    // Started through IMediaFilter because IMediaControl::Run takes no start time. With tStart
    // known, the arrival minus tStart is a stream time and can be compared with the sample's
    // start.
    ASSERT_EQ(media->Run(tStart), S_OK);
    ASSERT_TRUE(tstest::WaitUntil([&] { return !captured.Samples().empty(); }, 5000));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // The graph stops at once, whatever the camera and the tee hold.
    auto stopped = std::async(std::launch::async, [&] { return control->Stop(); });
    // Stop runs on another thread so that the time it takes can be measured against a limit of 5
    // seconds.
    ASSERT_EQ(stopped.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(stopped.get(), S_OK);

    // A 25-per-second camera, one in 5 behind the dropper: about 5 a second, each stamped with
    // the stream time of its capture, in order.
    const auto samples = captured.Samples();
    EXPECT_GE(samples.size(), 8u);
    // Two seconds at 5 a second make about 10, plus the sample that ended the wait before the
    // sleep. The range of 8 to 16 allows for uneven timing.
    EXPECT_LE(samples.size(), 16u);
    for (size_t i = 0; i < samples.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& s = samples[i];
        ASSERT_EQ(s.timeResult, S_OK);
        EXPECT_LE(s.start, s.arrival - tStart);
        // Times are in units of 100 ns, so 2000000 is 200 ms. With tStart 1000000 and an arrival
        // at 4000000 the stream time is 3000000, and start must lie from 1000000 to 3000000: never
        // in the future and at most 200 ms old.
        EXPECT_GE(s.start, s.arrival - tStart - 2000000) << "not near the stream time";
        if (i > 0) {
            EXPECT_GT(s.start, samples[i - 1].start);
        }
    }
    // The preview saw every picture, without times.
    const auto previews = previewed.Samples();
    // The preview branches off ahead of the dropper and should see about 5 pictures for each
    // captured one. Asking for 3 leaves slack: 10 captured samples need at least 30 previews out
    // of some 50.
    EXPECT_GE(previews.size(), 3 * samples.size());
    // The smart tee strips the time stamps from its preview output, so that a renderer there draws
    // pictures on arrival instead of dropping them as late.
    for (const auto& p : previews) EXPECT_EQ(p.timeResult, VFW_E_SAMPLE_TIME_NOT_SET);

    camera.Stop();
    tstest::StopAndEmpty(graph.Get(), control.Get(), captureGrabber.Get(),
                         {source.Get(), overlay.Get(), dropper.Get(), captureFilter.Get()});
    // StopAndEmpty was handed only the capture side, so the preview grabber is detached here,
    // before previewed goes out of scope.
    previewGrabber->SetCallback(nullptr, 0);
    graph->RemoveFilter(previewFilter.Get());
}

}  // namespace
