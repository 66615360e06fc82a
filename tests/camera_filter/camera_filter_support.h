// Fixtures of the camera filter suites: the module loaded by path (or a copy of it in a folder
// of its own), a sample grabber callback that keeps what arrives, a graph camera -> grabber,
// and loopback cameras.
#pragma once

#include <tessaro/mjpg_filter.h>
#include <tsbase/streams.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "category_entries.h"
#include "child_process.h"
#include "filter_module.h"
#include "grabber_callback.h"
#include "graph_helpers.h"
#include "loopback_server.h"
#include "registry_helpers.h"
#include "temp_registry.h"

namespace tstest {

using Frame = std::vector<BYTE>;

// The camera module, loaded for the fixture's lifetime.
class CameraModule : public FilterModule {
  public:
    // The built module (beside its shipped settings file).
    CameraModule();
    // A copy of the module in dir, with settings (the file's text) beside it unless null.
    CameraModule(const TempDir& dir, const char* settings);
    HRESULT CreateFilter(ComPtr<IBaseFilter>* filter) const {
        return Create(CLSID_TsMjpgClient, IID_IBaseFilter, filter->AsVoidOut());
    }
};

struct Grabbed {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME end = 0;
    HRESULT timeResult = E_FAIL;
    bool syncPoint = false;
    LONG length = 0;
    Frame bytes;                 // kept for the first samples and every tenth after
    REFERENCE_TIME arrival = 0;  // the recorder's clock when the sample came (0 without one)
};

class GrabberRecorder final : public GrabberCallback {
  public:
    // Set before streaming: each sample's arrival is read from this clock.
    ComPtr<IReferenceClock> clock;
    HRESULT STDMETHODCALLTYPE SampleCB(double time, IMediaSample* sample) override;

    std::vector<Grabbed> Snapshot();
    size_t Count();
    void Clear();
    // Waits up to 10 s for at least n samples.
    bool WaitFor(size_t n);
    // The newest sample's bytes.
    Frame Last();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<Grabbed> grabbed_;
    Frame last_;
};

// A graph of the runtime with the camera filter (from the module) and a sample grabber.
class CameraGraph {
  public:
    explicit CameraGraph(const CameraModule& module);
    ~CameraGraph();
    // Adds both filters and connects the capture pin to the grabber.
    HRESULT Build(bool connect = true);
    IPin* CapturePin() const { return OnlyPin(camera.Get(), PINDIR_OUTPUT); }
    IPin* GrabberPin() const { return OnlyPin(grabberFilter.Get(), PINDIR_INPUT); }
    // Takes the graph's clock away: the pin then stamps on a clock of its own.
    HRESULT WithoutClock();
    // The graph's clock (null when it has none yet).
    ComPtr<IReferenceClock> GraphClock();
    // Points the pin at url (user "user", password "secret", stream path "MJPEG.CGI").
    HRESULT PointAt(const std::string& url);

    ComPtr<IGraphBuilder> graph;
    ComPtr<IMediaControl> control;
    ComPtr<IBaseFilter> camera;
    ComPtr<IMjpgClientStream> settings;
    ComPtr<IBaseFilter> grabberFilter;
    ComPtr<ISampleGrabber> grabber;
    GrabberRecorder recorder;
};

// A loopback MJPEG camera that sends the JPEG as a part every 40 ms to each client.
class LoopbackCamera {
  public:
    explicit LoopbackCamera(std::vector<BYTE> jpeg);
    std::string Url() const { return server_->Url(); }
    std::vector<std::string> Requests() const { return server_->Requests(); }
    int Connections() const { return server_->Connections(); }

  private:
    std::vector<BYTE> jpeg_;
    std::unique_ptr<LoopbackServer> server_;
};

}  // namespace tstest
