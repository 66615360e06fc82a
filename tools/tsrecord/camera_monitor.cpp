// CameraMonitor: the camera's state as the capture pin reports it.
#include "camera_monitor.h"

#include <iterator>

#include "tscom/strings.h"

// The order of the tests decides the text: a refusal is told before other errors, and an error
// before the connection state. A pin that reports no state is described as recording.
std::string CameraSnapshot::Describe() const {
    if (!known) return "recording";
    if (Refused())
        return lastError == READER_ERR_STATUS_NOT_OK ? "refused (HTTP status not 200), waiting"
                                                     : "login refused, waiting";
    // An error left from an earlier attempt is not shown once the stream is being read again.
    if (lastError != 0 && state != TS_CAMERA_STATE_READING) {
        const std::string text = TsUtf16ToUtf8(MjpgReaderErrorText(lastError));
        return "failed: " + (text.empty() ? "code " + std::to_string(lastError) : text) +
               ", reconnecting";
    }
    switch (state) {
        case TS_CAMERA_STATE_INITIALIZING:
            return "starting";
        case TS_CAMERA_STATE_CONNECTING:
            return "connecting";
        case TS_CAMERA_STATE_CONNECTION:
            return "reading the response";
        case TS_CAMERA_STATE_INIT_READER:
            return "looking for the stream";
        case TS_CAMERA_STATE_READING:
            return cameraFrames ? "streaming" : "waiting for a picture";
        default:
            return "state " + std::to_string(state);
    }
}

void CameraMonitor::Attach(IPin* capture) {
    if (!capture) return;
    capture->QueryInterface(IID_IMjpgCameraStatus, status_.AsVoidOut());
    capture->QueryInterface(IID_IMjpgCameraStatus2, status2_.AsVoidOut());
    capture->QueryInterface(IID_IAMDroppedFrames, dropped_.AsVoidOut());
    capture->QueryInterface(IID_IMjpgCameraStatus2, status2_.AsVoidOut());
}

CameraSnapshot CameraMonitor::Snapshot() const {
    CameraSnapshot s;
    if (!status_) return s;
    // Fills the fields in place; known is false when the call fails, and callers test it before
    // they trust the rest.
    s.known =
        SUCCEEDED(status_->GetStatus(&s.state, &s.lastError, &s.cameraFrames, &s.statusFrames));
    if (dropped_) dropped_->GetNumDropped(&s.droppedAtPin);
    if (LONGLONG n = 0; status2_ && SUCCEEDED(status2_->GetReconnectCount(&n))) s.reconnections = n;
    if (status2_) {
        status2_->GetCameraPicture(&s.pictureWidth, &s.pictureHeight, &s.pictureRate);
        status2_->GetHttpStatus(&s.httpStatus, nullptr, 0);
        DWORD scheme = 0;
        WCHAR algorithm[32] = {};
        status2_->GetAuthScheme(&scheme, algorithm, ULONG(std::size(algorithm)));
        if (scheme == TS_CAMERA_AUTH_BASIC) s.login = "basic";
        if (scheme == TS_CAMERA_AUTH_DIGEST)
            s.login = "digest" + (algorithm[0] ? " " + TsUtf16ToUtf8(algorithm) : std::string());
    }
    return s;
}

// Counts one start each time the reconnection counter differs from the last one seen. Attempts
// seen at 0, 0.5, 1.2 and 2 s with the same error give four starts within 3 s, so the answer is
// true.
bool RepeatedFailure::Check(const CameraSnapshot& s, Clock::time_point now) {
    if (!s.known || s.reconnections < 0) return false;
    if (s.cameraFrames > 0 || s.state == TS_CAMERA_STATE_READING) {
        error_ = 0;
        paused_ = false;
        Restarted();
        return false;
    }
    if (s.lastError == 0) return false;
    // A different error is a new failure and starts counting from nothing. Restarted leaves error_
    // and paused_ alone, so after a pause the same error answers true at once.
    if (s.lastError != error_) {
        error_ = s.lastError;
        paused_ = false;
        Restarted();
    }
    if (paused_) return true;  // the same failure right after the pause
    if (s.reconnections != lastCount_) {
        lastCount_ = s.reconnections;
        starts_.push_back(now);
        if (starts_.size() > 4) starts_.pop_front();
    }
    paused_ = starts_.size() == 4 && now - starts_.front() < std::chrono::seconds(3);
    return paused_;
}

bool CameraMonitor::IsStatusSample() {
    const CameraSnapshot now = Snapshot();
    if (!now.known) return false;
    // Compares for a change, not for growth, so a counter that starts again is noticed too. An
    // unknown state leaves the stored count as it was.
    const bool status = now.statusFrames != lastStatusFrames_;
    lastStatusFrames_ = now.statusFrames;
    return status;
}

void CameraMonitor::Sample() {
    const auto now = std::chrono::steady_clock::now();
    const CameraSnapshot s = Snapshot();
    // The first call has nothing to compare with and only stores its values. Later, 5 pictures in
    // 0.2 s give a rate of 25.
    if (lastSample_ != std::chrono::steady_clock::time_point{}) {
        const double dt = std::chrono::duration<double>(now - lastSample_).count();
        // A count below the stored one means the counter started again; the old rate then stands
        // until the next call.
        if (dt > 0 && s.cameraFrames >= lastCameraFrames_)
            rate_ = double(s.cameraFrames - lastCameraFrames_) / dt;
    }
    lastSample_ = now;
    lastCameraFrames_ = s.cameraFrames;
}
