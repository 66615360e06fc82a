// TraceOutput: the toolkit's trace lines to stderr or through the progress board.
#include "trace_output.h"

#include <tessaro/tessaro.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "progress_board.h"

namespace {

// Lock order: the toolkit's debug output lock (held around the hook), g_routeMutex, the board's.
std::mutex g_routeMutex;
ProgressBoard* g_board = nullptr;  // guarded by g_routeMutex

void Hook(const char* text, void*) {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    if (g_board)
        g_board->Trace(text);
    else
        std::fputs(text, stderr);
}

}  // namespace

void InstallTraceOutput() {
    if (!std::getenv("TS_DEBUG_OUTPUT")) TsSetDebugOutputHook(Hook, nullptr);
}

void RouteTraceOutput(ProgressBoard* board) {
    std::lock_guard<std::mutex> lock(g_routeMutex);
    if (!board && g_board) g_board->FlushTrace();
    g_board = board;
}
