// ServiceModel: what the recorder shows its HTTP service: the cameras' states and counters, its
// readiness, and each camera's newest frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame_store.h"

// One camera as the service shows it.
struct CameraStatus {
    std::string name;
    std::string state;            // one word: "starting", "streaming", "connecting", "failed",
                                  // "writing-stopped", "finished"
    std::string detail;           // the state in words, as on the progress line
    bool healthy = true;          // recording, or waiting as configured
    std::string problem;          // why not healthy
    uint64_t cameraPictures = 0;  // pictures from the camera
    uint64_t framesWritten = 0;
    uint64_t dropped = 0;  // grabbed but not written (queue full)
    uint64_t skipped = 0;  // withheld by the frame dropper (one in N)
    uint64_t reconnections = 0;
    uint64_t bytesWritten = 0;
    uint64_t writeErrors = 0;
    uint64_t segments = 0;       // files started
    double lastPictureAge = -1;  // seconds since the last camera picture; < 0: none yet
    std::string segment;         // the file being written
};

// Called from the HTTP service's threads: every member is thread-safe.
class ServiceModel {
  public:
    virtual std::vector<CameraStatus> Cameras() const = 0;
    // Every camera has started or been left out.
    virtual bool Ready() const = 0;
    // The camera's frames; null for a name that is not a camera. Lives as long as the model.
    virtual FrameStore* Frames(const std::string& camera) = 0;

  protected:
    ~ServiceModel() = default;
};
