// RecordRun: tsrecord's recording of the planned cameras.
#include "record_run.h"

#include <signal.h>
#include <tessaro/tessaro.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "command_line.h"
#include "progress_board.h"
#include "recording_summary.h"
#include "trace_output.h"

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) {
    g_stop = true;
}

void HandleSignals() {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Past a file size limit a write then fails with EFBIG, reported like a full disk, instead
    // of the signal ending the process with the file unfinished.
    signal(SIGXFSZ, SIG_IGN);
}

// Builds the recorders in the order of the cameras (on this thread: the loader is not
// thread-safe), runs those that could start, each on a thread of its own, and draws the
// progress until every one ended. Returns the exit status after the --json line.
int Record(const RecordOptions& options, RecordingPlan& plan, ProgressBoard& board) {
    TsHost::FilterLoader loader(
        options.registryFree ? (options.moduleDir.empty() ? TsHost::FilterLoader::DefaultModuleDir()
                                                          : options.moduleDir)
                             : std::string());
    std::vector<std::unique_ptr<CameraRecorder>> all;
    std::vector<CameraRecorder*> recorders;  // those that run
    for (size_t i = 0; i < plan.cameras.size(); ++i) {
        all.push_back(std::make_unique<CameraRecorder>(plan.cameras[i], *plan.choices[i], loader,
                                                       options.limits, board,
                                                       options.overwrite == Overwrite::kAlways));
        if (plan.refused[i] != tstool::kExitOk) all.back()->Refuse(plan.refused[i]);
        // The first file passed CheckOutput: replacing it was allowed.
        else if (all.back()->Build(true))
            recorders.push_back(all.back().get());
    }
    std::vector<std::thread> threads;
    for (CameraRecorder* recorder : recorders)
        threads.emplace_back([recorder] { recorder->Run(g_stop); });
    std::atomic<size_t> running{threads.size()};
    // The progress lines, until every recorder ended.
    std::thread watcher([&] {
        while (running > 0) {
            board.Draw(recorders);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (std::thread& t : threads) {
        t.join();
        --running;
    }
    watcher.join();
    if (plan.named) board.Draw(recorders);  // the cameras' last states, below their last words

    std::vector<int> statuses;
    std::vector<nlohmann::json> list;
    for (const auto& recorder : all) {
        statuses.push_back(recorder->Result().exitStatus);
        nlohmann::json j =
            CameraJson(recorder->Result(), recorder->Settings().output, recorder->Choice().shown);
        if (plan.named) j["name"] = recorder->Settings().name;
        list.push_back(j);
    }
    const int status = FirstFailure(statuses);
    if (options.json) {
        std::printf("%s\n", RecordingJson(list, plan.named, status).dump().c_str());
        std::fflush(stdout);
    }
    recorders.clear();
    all.clear();
    return status;
}

}  // namespace

int RunRecording(const RecordOptions& options, RecordingPlan& plan) {
    HandleSignals();
    CoInitialize(nullptr);
    TsRegisterDirectShowClasses();
    const bool show = !options.quiet &&
                      (options.progress == 1 || (options.progress < 0 && isatty(STDERR_FILENO)));
    ProgressBoard board(options.quiet, show, plan.named);
    RouteTraceOutput(&board);
    const int status = Record(options, plan, board);
    CoFreeUnusedLibraries();
    CoUninitialize();
    RouteTraceOutput(nullptr);
    return status;
}
