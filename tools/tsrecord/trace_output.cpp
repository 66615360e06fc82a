// TraceOutput: the toolkit's trace lines to stderr or through the progress board.
#include "trace_output.h"

#include <tessaro/tessaro.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "progress_board.h"

namespace {

// Lock order: the toolkit's debug output lock (held around the hook), g_routeMutex, the board's.
std::mutex g_routeMutex;
ProgressBoard* g_board = nullptr;  // guarded by g_routeMutex

// Whether this thread's next trace piece starts a line.
thread_local bool t_atLineStart = true;

// Each trace line starts with the name of the camera its thread works for, when it has one.
void Hook(const char* text, void*) {
    const char* tag = TsThreadTraceTag();
    std::string piece;
    for (const char* p = text; *p; ++p) {
        if (t_atLineStart && *tag) piece += std::string(tag) + ": ";
        piece += *p;
        t_atLineStart = *p == '\n';
    }
    std::lock_guard<std::mutex> lock(g_routeMutex);
    if (g_board)
        g_board->Trace(piece.c_str());
    else
        std::fputs(piece.c_str(), stderr);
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
