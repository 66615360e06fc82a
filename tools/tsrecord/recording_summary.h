// RecordingSummary: what a tsrecord process did, for its exit status and its --json line.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "camera_recorder.h"

// One camera's summary, as recorded to output (the first file's path once there is one) from
// the camera shown as cameraUrl.
nlohmann::json CameraJson(const Summary& summary, const std::string& output,
                          const std::string& cameraUrl);

// The process's exit status: that of the first camera, in the plan's order, that did not record.
int FirstFailure(const std::vector<int>& exitStatuses);

// The --json line: the one camera's object, or with a config file (named) the list of the
// cameras' objects (each with its "name") with the process's exit status and result.
nlohmann::json RecordingJson(const std::vector<nlohmann::json>& cameras, bool named, int status);
