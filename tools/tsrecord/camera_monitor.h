// CameraMonitor: the camera's state as the capture pin reports it, for the progress line, the
// exit status and --wait-camera.
#pragma once

#include <tessaro/tessaro.h>
#include <tscamera/mjpg_reader.h>
#include <tsdshow/capture_interfaces.h>
#include <tsdshow/dshow.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>

struct CameraSnapshot {
    bool known = false;                         // false when the pin reports no state
    LONG state = TS_CAMERA_STATE_INITIALIZING;  // a TS_CAMERA_STATE_* value
    DWORD lastError = 0;                        // the reader's last error code
    LONGLONG cameraFrames = 0;                  // pictures received from the camera
    LONGLONG statusFrames = 0;                  // status pictures the pin delivered
    LONG droppedAtPin = 0;                      // camera pictures the pin could not deliver in time
    LONGLONG reconnections = -1;  // connection attempts after the first; -1 when not reported
    LONG pictureWidth = 0;        // the camera's own picture size; 0 x 0 before the first
    LONG pictureHeight = 0;
    double pictureRate = 0;  // the camera's own pictures a second, as the pin measured them
    LONG httpStatus = 0;     // of the camera's last response; 0 before one
    std::string login;       // "", "basic" or "digest MD5" (the Digest algorithm after it)
    // The camera refused the request (HTTP status other than 200, login failure).
    bool Refused() const {
        return known && state != TS_CAMERA_STATE_READING &&
               (lastError == READER_ERR_STATUS_NOT_OK || lastError == ERROR_WINHTTP_LOGIN_FAILURE);
    }
    // "streaming", "connecting", "failed: Connection failed" and the like.
    std::string Describe() const;
};

// Tells a camera that fails the same way again at once (a redirect loop, a refused connection)
// from one that is slow or comes back: four connection attempts started within 3 s with the
// same error and no camera picture. The recorder then leaves the camera alone for its back-off
// and, after it, backs off again at the first failure of the same kind. Recorder thread only.
class RepeatedFailure {
  public:
    using Clock = std::chrono::steady_clock;
    // True when the camera, as of s, should be given a pause.
    bool Check(const CameraSnapshot& s, Clock::time_point now);
    // The graph runs again after a pause: its attempt counter starts again.
    void Restarted() {
        starts_.clear();
        lastCount_ = -1;
    }

  private:
    DWORD error_ = 0;      // the failure repeating
    bool paused_ = false;  // the camera was given a pause for it
    LONGLONG lastCount_ = -1;
    std::deque<Clock::time_point> starts_;  // of the last attempts failing with error_
};

// Attach is called once before the graph runs; Snapshot and IsStatusSample are thread-safe
// (the streaming thread calls IsStatusSample for each sample); Sample and CameraRate belong to
// the main thread.
class CameraMonitor {
  public:
    CameraMonitor() = default;
    CameraMonitor(const CameraMonitor&) = delete;
    CameraMonitor& operator=(const CameraMonitor&) = delete;

    // Takes the camera-state interfaces of the capture pin, when it has them.
    void Attach(IPin* capture);
    // Before the graph runs again: the pin's counters restart. Not while streaming.
    void Restart() {
        lastStatusFrames_ = 0;
        lastCameraFrames_ = 0;
    }
    CameraSnapshot Snapshot() const;
    // Whether the sample just delivered was a status picture: the pin counted one more status
    // picture since the previous sample. Streaming thread only.
    bool IsStatusSample();
    // Records the camera's picture count now, for CameraRate.
    void Sample();
    // Camera pictures a second over the last two Sample calls.
    double CameraRate() const { return rate_; }

  private:
    ComPtr<IMjpgCameraStatus> status_;    // null when the pin has none
    ComPtr<IAMDroppedFrames> dropped_;    // null when the pin has none
    ComPtr<IMjpgCameraStatus2> status2_;  // null when the pin has none
    LONGLONG lastStatusFrames_ = 0;       // streaming thread only
    LONGLONG lastCameraFrames_ = 0;       // main thread only
    std::chrono::steady_clock::time_point lastSample_{};
    double rate_ = 0;
};
