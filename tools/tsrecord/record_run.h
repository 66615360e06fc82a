// RecordRun: tsrecord's recording: the planned cameras, each on a thread of its own, their
// progress on the terminal, the exit status and the --json summary.
#pragma once

#include "record_options.h"
#include "recording_plan.h"

// Records the cameras of plan that were not refused until each ended (Ctrl-C or SIGTERM, a
// limit, a failure) and returns the process's exit status. Main thread; sets the signal
// handlers and initializes COM for the process.
int RunRecording(const RecordOptions& options, RecordingPlan& plan);
