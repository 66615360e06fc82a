// CameraMonitor: the camera's state as the capture pin reports it.
#include "camera_monitor.h"

#include "tscom/strings.h"

std::string CameraSnapshot::Describe() const {
    if (!known) return "recording";
    if (Refused())
        return lastError == READER_ERR_STATUS_NOT_OK ? "refused (HTTP status not 200), waiting"
                                                     : "login refused, waiting";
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
    capture->QueryInterface(IID_IAMDroppedFrames, dropped_.AsVoidOut());
    capture->QueryInterface(IID_IMjpgCameraStatus2, status2_.AsVoidOut());
}

CameraSnapshot CameraMonitor::Snapshot() const {
    CameraSnapshot s;
    if (!status_) return s;
    s.known =
        SUCCEEDED(status_->GetStatus(&s.state, &s.lastError, &s.cameraFrames, &s.statusFrames));
    if (dropped_) dropped_->GetNumDropped(&s.droppedAtPin);
    if (status2_) status2_->GetReconnectCount(&s.reconnections);
    return s;
}

bool CameraMonitor::IsStatusSample() {
    const CameraSnapshot now = Snapshot();
    if (!now.known) return false;
    const bool status = now.statusFrames != lastStatusFrames_;
    lastStatusFrames_ = now.statusFrames;
    return status;
}

void CameraMonitor::Sample() {
    const auto now = std::chrono::steady_clock::now();
    const CameraSnapshot s = Snapshot();
    if (lastSample_ != std::chrono::steady_clock::time_point{}) {
        const double dt = std::chrono::duration<double>(now - lastSample_).count();
        if (dt > 0 && s.cameraFrames >= lastCameraFrames_)
            rate_ = double(s.cameraFrames - lastCameraFrames_) / dt;
    }
    lastSample_ = now;
    lastCameraFrames_ = s.cameraFrames;
}
