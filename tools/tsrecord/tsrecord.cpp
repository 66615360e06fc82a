// tsrecord: the recorder. Records one camera from the command line, or the cameras of a config
// file in one process: per camera camera -> [rate cap] -> text overlay -> frame dropper -> sample
// grabber, each grabbed frame written with its sample time to H.264 files.
//
// The filters are created by class identifier: through the registry (register the modules with
// tsregsvr first), or with --registry-free straight from the modules in a folder (default: the
// modules folder of the installation or build). Camera settings not given keep the camera
// module's built-in ones; a camera URL of the user's own gets only the credentials given with
// it. Progress goes to stderr: one line per camera rewritten in place on a terminal, plain lines
// at changes otherwise.
//
// Each camera records on a thread of its own: frames reach its grabber callback on the camera's
// streaming thread and go through a bounded queue to the recorder thread, which alone drives
// that camera's encoder. A camera that fails ends its own recording only.
//
// main goes through three units: the options (record_options), the plan of the cameras checked
// before anything starts (recording_plan) and the recording itself (record_run).
#include <malloc.h>

#include "process_hardening.h"
#include "record_options.h"
#include "record_run.h"
#include "recording_plan.h"
#include "trace_output.h"

int main(int argc, char** argv) {
    tstool::DisableCoreDumps();
    // Every segment cut frees an encoder's large buffers and makes new ones. glibc raises its
    // mmap threshold to the size of each large block freed, so the new buffers came from the
    // threads' heaps, which fragment: a 64-camera process grew by about 10 MB a minute with
    // 20-s cuts (heap in use stayed flat). A fixed threshold keeps large blocks mapped and
    // given back; the same process then levelled off.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    RecordOptions options;
    if (const int status = ParseRecordOptions(argc, argv, &options); status >= 0) return status;
    if (options.limits.verbose) InstallTraceOutput();
    RecordingPlan plan;
    if (const int status = PlanRecording(options, &plan); status >= 0) return status;
    return RunRecording(options, plan);
}
