// RecordingSummary: a tsrecord process's exit status and --json line.
#include "recording_summary.h"

#include <cmath>

#include "command_line.h"

nlohmann::json CameraJson(const Summary& s, const std::string& output,
                          const std::string& cameraUrl) {
    nlohmann::json j;
    j["output"] = s.files.empty() ? output : s.files.front().path;
    // Made an array explicitly, so a camera that wrote no file gets an empty list; a default json
    // value would be null.
    nlohmann::json files = nlohmann::json::array();
    for (const SegmentedOutput::File& f : s.files)
        files.push_back({{"path", f.path}, {"frames", f.frames}, {"whole", SUCCEEDED(f.result)}});
    j["files"] = files;
    j["camera_url"] = cameraUrl;
    j["result"] = s.result;
    j["exit_status"] = s.exitStatus;
    j["frames"] = s.frames;
    j["camera_frames"] = s.cameraFrames;
    j["dropped"] = s.dropped;
    // Rounded to milliseconds: 12.34567 becomes 12.346.
    j["seconds"] = std::round(s.seconds * 1000) / 1000;
    j["bytes"] = uint64_t(s.bytes);
    j["camera_state"] = s.cameraState;
    j["last_error"] = s.lastError;
    j["write_error"] = s.writeError;
    j["size"] = s.size;
    j["camera_size"] = s.cameraSize;
    // A negative count stands for "not known" and becomes null, which a reader can tell from 0
    // reconnections.
    j["reconnections"] =
        s.reconnections < 0 ? nlohmann::json(nullptr) : nlohmann::json(s.reconnections);
    j["last_failure"] = s.lastFailure;
    j["http_status"] = s.httpStatus;
    j["login"] = s.login;
    j["camera_fps"] = std::round(s.cameraFps * 1000) / 1000;
    return j;
}

int FirstFailure(const std::vector<int>& exitStatuses) {
    // The plan's order decides, not the size of the status: after a camera that is fine, 5 and
    // then 3 give 5.
    for (const int status : exitStatuses)
        if (status != tstool::kExitOk) return status;
    return tstool::kExitOk;
}

nlohmann::json RecordingJson(const std::vector<nlohmann::json>& cameras, bool named, int status) {
    // Needs at least one camera, since front() of an empty vector is undefined. Status is not used
    // here: the camera's object carries its own exit_status.
    if (!named) return cameras.front();
    nlohmann::json j{{"cameras", cameras}};
    j["exit_status"] = status;
    j["result"] = status == tstool::kExitOk ? "done" : "failed";
    return j;
}
