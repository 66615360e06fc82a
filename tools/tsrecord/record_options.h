// RecordOptions: tsrecord's command line: what applies to the whole process and the per-camera
// options (the one camera's, or the defaults of a config file's cameras).
#pragma once

#include <string>

#include "camera_config.h"
#include "camera_recorder.h"
#include "output_check.h"

struct RecordOptions {
    std::string config;     // the config file; empty: the one camera of camera
    CameraSettings camera;  // the per-camera options as given
    RecordLimits limits;
    bool registryFree = false;
    std::string moduleDir;
    Overwrite overwrite = Overwrite::kAsk;
    bool quiet = false, json = false;
    int progress = -1;        // -1: when stderr is a terminal; 0 off; 1 on
    ServiceSettings service;  // --http...; a config file's [service] table overrides them
};

// Parses the command line into *options. -1: go on; otherwise the status to exit with: 0 after
// --help or --version (printed on stdout), 2 after a usage error (named on stderr).
int ParseRecordOptions(int argc, char** argv, RecordOptions* options);
