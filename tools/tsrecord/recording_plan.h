// RecordingPlan: the cameras one tsrecord process records, from its options and config file,
// each checked before anything starts: its URL and credentials, its output, its font.
#pragma once

#include <memory>
#include <vector>

#include "camera_config.h"
#include "camera_recorder.h"
#include "record_options.h"

struct RecordingPlan {
    bool named = false;  // the cameras of a config file: each is named in the messages
    std::vector<CameraSettings> cameras;
    std::vector<std::unique_ptr<CameraChoice>> choices;  // one per camera, for its recorder
    std::vector<int> refused;  // one per camera: kExitOk, or the status it is left out with
    ServiceSettings service;   // the command line's, overridden by the config's [service]
};

// Fills *plan from options, saying each problem on stderr. A mistake in the config file, a
// segmented AVI output or a font that is not installed ends the program (2). What keeps one
// camera from starting (its URL, its password variable, its output) leaves that camera out
// (refused); one camera alone ends the program so, unless --json wants its summary. -1: go
// on; otherwise the status to exit with.
int PlanRecording(const RecordOptions& options, RecordingPlan* plan);

// The cameras and [service] table of options.config, checked as a whole (keys, segmented AVI
// outputs, fonts); false after saying why, each message starting with prefix.
bool LoadCameras(const RecordOptions& options, std::vector<CameraSettings>* cameras,
                 ServiceSettings* service, const std::string& prefix = "");
// One camera's URL, credentials and first output (its folders made with make-dirs);
// kExitOk, or the status it is left out with after saying why.
int PrepareCamera(const RecordOptions& options, const CameraSettings& settings, bool named,
                  CameraChoice* choice);
// The retention policy of cameras[i], the other cameras' patterns kept apart; only for a
// camera with keep-days or keep-size (whose pattern was checked).
RetentionPolicy RetentionFor(const std::vector<CameraSettings>& cameras, size_t i);
