// The capture pin's pace and cost: camera -> text overlay -> frame dropper -> sample grabber
// against tscam, the samples a second at the pin and at the grabber, and this process's CPU
// time per camera picture and as a share of one core.
//
//   pacing_bench [SECONDS] [FPS] [EVERY]     (defaults: 10 s, tscam at 25 fps, one in 5)
//
// tscam runs as a child process, so its own encoding work is not counted: what is measured is
// the host's side (the camera module's reader, decoder and pin, the overlay, the dropper and the
// grabber), as a recorder would see it before its encoder.
#include <signal.h>
#include <sys/resource.h>
#include <tessaro/tessaro.h>
#include <tsdshow/dshow.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "filter_module.h"
#include "grabber_callback.h"
#include "graph_helpers.h"
#include "wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;

// Counts the samples that reach the grabber. The count rises on whichever thread delivers a sample
// while main reads it with the graph running, hence the atomic.
class Counter final : public tstest::GrabberCallback {
  public:
    HRESULT STDMETHODCALLTYPE SampleCB(double, IMediaSample*) override {
        ++count;
        return S_OK;
    }
    std::atomic<long> count{0};
};

// Adds user and system time over all threads of this process. RUSAGE_SELF leaves child processes
// out, so only the difference between two calls matters to main, and tscam's work stays out of it.
double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Returns 1 so that main can report and leave in one statement. The cast prints the HRESULT as its
// bit pattern: E_FAIL shows as 0x80004005, not as a negative number.
int Fail(const char* what, HRESULT hr) {
    std::fprintf(stderr, "pacing_bench: %s failed (0x%08X)\n", what, unsigned(hr));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
    const int fps = argc > 2 ? std::atoi(argv[2]) : 25;
    const int every = argc > 3 ? std::atoi(argv[3]) : 5;

    // Declared before the child process and therefore destroyed after it, on early returns too:
    // tscam writes its output into this directory.
    tstest::TempDir dir;
    tstest::ChildProcess tscam({TSCAM, "--port", "0", "--fps", std::to_string(fps)}, {},
                               dir.File("out"), dir.File("out"));
    // Port 0 on tscam's command line lets the system pick a free port, so the real one has to be
    // read from its output. It stays 0 if no complete line turns up within five seconds.
    int port = 0;
    tstest::WaitUntil(
        [&] {
            const std::string out = tstest::ReadFile(dir.File("out"));
            const std::string prefix = "listening on http://127.0.0.1:";
            const size_t at = out.find(prefix);
            // The line must be complete before it is parsed: a poll that catches a half-written
            // "4123" of "41234" would otherwise yield the wrong port.
            if (at == std::string::npos || out.find('\n', at) == std::string::npos) return false;
            port = std::atoi(out.c_str() + at + prefix.size());
            return true;
        },
        5000);
    if (!port) return Fail("starting tscam", E_FAIL);

    // The modules are declared ahead of the filter pointers, so the pointers are released before
    // the module objects are destroyed.
    tstest::FilterModule cameraModule(CAMERA_MODULE), overlayModule(TEXTWRITER_MODULE),
        dropperModule(DROPPER_MODULE);
    ComPtr<IBaseFilter> camera, overlay, dropper, grabberFilter;
    HRESULT hr = cameraModule.Create(CLSID_TsMjpgClient, IID_IBaseFilter, camera.AsVoidOut());
    if (FAILED(hr)) return Fail("camera filter", hr);
    hr = overlayModule.Create(CLSID_TsTextWriter, IID_IBaseFilter, overlay.AsVoidOut());
    if (FAILED(hr)) return Fail("text overlay", hr);
    hr = dropperModule.Create(CLSID_TsDropper, IID_IBaseFilter, dropper.AsVoidOut());
    if (FAILED(hr)) return Fail("frame dropper", hr);
    Counter counter;
    ComPtr<ISampleGrabber> grabber;
    hr = tstest::NewGrabber(&counter, &grabberFilter, &grabber);
    if (FAILED(hr)) return Fail("sample grabber", hr);
    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    hr = tstest::NewGraph(&graph, &control);
    if (FAILED(hr)) return Fail("graph", hr);
    // DirectShow connects pins only between filters that are already in the graph, so all four are
    // added before the first Connect.
    graph->AddFilter(camera.Get(), u"Camera");
    graph->AddFilter(overlay.Get(), u"Label");
    graph->AddFilter(dropper.Get(), u"Dropper");
    graph->AddFilter(grabberFilter.Get(), u"Grabber");

    IPin* capture = tstest::OnlyPin(camera.Get(), PINDIR_OUTPUT);
    ComPtr<IMjpgClientStream> settings;
    ComPtr<IMjpgCameraStatus> status;
    ComPtr<IAMDroppedFrames> drops;
    capture->QueryInterface(IID_IMjpgClientStream, settings.AsVoidOut());
    capture->QueryInterface(IID_IMjpgCameraStatus, status.AsVoidOut());
    capture->QueryInterface(IID_IAMDroppedFrames, drops.AsVoidOut());
    // The three QueryInterface results are not looked at one by one; a pointer left null stands
    // for a failure.
    if (!settings || !status || !drops) return Fail("camera interfaces", E_NOINTERFACE);
    // The address is plain ASCII, so widening it character by character gives valid UTF-16.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    settings->SetSettings(std::u16string(url.begin(), url.end()).c_str(), u"", u"", u"MJPEG.CGI");
    ComPtr<ITextAdditor> label;
    ComPtr<IFrameDropper> oneIn;
    overlay->QueryInterface(IID_ITextAdditor, label.AsVoidOut());
    dropper->QueryInterface(IID_IFrameDropper, oneIn.AsVoidOut());
    if (!label || !oneIn) return Fail("overlay and dropper interfaces", E_NOINTERFACE);
    label->SetText(u"Door 1", 10, 10, 0xFFFFFFFF);
    oneIn->SetFrameInterval(every);

    // Each link is tried only if the one before it succeeded, so hr keeps the first failure.
    hr = graph->Connect(capture, tstest::OnlyPin(overlay.Get(), PINDIR_INPUT));
    if (SUCCEEDED(hr))
        hr = graph->Connect(tstest::OnlyPin(overlay.Get(), PINDIR_OUTPUT),
                            tstest::OnlyPin(dropper.Get(), PINDIR_INPUT));
    if (SUCCEEDED(hr))
        hr = graph->Connect(tstest::OnlyPin(dropper.Get(), PINDIR_OUTPUT),
                            tstest::OnlyPin(grabberFilter.Get(), PINDIR_INPUT));
    if (FAILED(hr)) return Fail("connecting the chain", hr);

    hr = control->Run();
    if (FAILED(hr)) return Fail("Run", hr);
    // Measure from the first camera picture on, not the connection.
    tstest::WaitUntil(
        [&] {
            // A timeout here is not an error by itself. If no picture arrives during the
            // measurement either, the picture count is 0 and the exit code 1.
            LONGLONG fromCamera = 0;
            status->GetStatus(nullptr, nullptr, &fromCamera, nullptr);
            return fromCamera > 0;
        },
        5000);
    auto read = [&](LONGLONG* fromCamera, LONGLONG* statusFrames, LONG* delivered) {
        status->GetStatus(nullptr, nullptr, fromCamera, statusFrames);
        drops->GetNumNotDropped(delivered);
    };
    // Start values, subtracted at the end, keep whatever was counted while connecting out of the
    // rates. Both ends read in the same order (pin, grabber, CPU, clock), so the small delays
    // between the reads largely cancel out.
    LONGLONG camera0 = 0, status0 = 0;
    LONG delivered0 = 0;
    read(&camera0, &status0, &delivered0);
    const long grabbed0 = counter.count.load();
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    // Only this thread sleeps; the graph goes on working on its own threads, and the wait itself
    // costs almost no CPU.
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    LONGLONG camera1 = 0, status1 = 0;
    LONG delivered1 = 0;
    read(&camera1, &status1, &delivered1);
    const long grabbed1 = counter.count.load();
    const double cpu1 = CpuSeconds();
    // Rates divide by the elapsed time, not by the requested seconds, because a sleep may overrun.
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    LONG dropped = 0;
    // Read once, so the printed figure is the counter's value at the end, not a difference over
    // the measured span.
    drops->GetNumDropped(&dropped);
    // Teardown comes after the last readings and is not part of the cost. The graph is stopped
    // before tscam gets its signal, so the source does not vanish under a running chain.
    tstest::StopAndEmpty(graph.Get(), control.Get(), grabber.Get(),
                         {camera.Get(), overlay.Get(), dropper.Get(), grabberFilter.Get()});
    kill(tscam.Pid(), SIGINT);
    tscam.Wait(5000);

    const double pictures = double(camera1 - camera0);
    // The pin reports camera samples and status pictures in separate counters; their sum is what
    // left the pin.
    const double samples = double(delivered1 - delivered0) + double(status1 - status0);
    const double cpu = cpu1 - cpu0;
    std::printf("tscam at %d fps, one in %d kept, %.1f s measured\n", fps, every, wall);
    std::printf("camera pictures decoded     %8.1f /s\n", pictures / wall);
    std::printf("samples out of the pin      %8.1f /s  (status pictures %lld, dropped %ld)\n",
                samples / wall, (long long)(status1 - status0), long(dropped));
    std::printf("samples at the grabber      %8.1f /s\n", double(grabbed1 - grabbed0) / wall);
    // Example: 0.5 s of CPU over 10 s is 5.00 % of one core, and with 250 pictures 2.000 ms each.
    // Several busy threads can push the share above 100 %.
    std::printf("process CPU                 %8.2f %% of one core\n", 100.0 * cpu / wall);
    std::printf("CPU per camera picture      %8.3f ms\n",
                pictures > 0 ? 1000.0 * cpu / pictures : 0.0);
    return pictures > 0 ? 0 : 1;
}
