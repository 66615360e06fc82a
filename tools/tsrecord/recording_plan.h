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
};

// Fills *plan from options, saying each problem on stderr. A mistake in the config file, a
// segmented AVI output or a font that is not installed ends the program (2). What keeps one
// camera from starting (its URL, its password variable, its output) leaves that camera out
// (refused); one camera alone ends the program so, unless --json wants its summary. -1: go
// on; otherwise the status to exit with.
int PlanRecording(const RecordOptions& options, RecordingPlan* plan);
