// MFStartup and MFShutdown: a counted start-up, and the codec libraries' log routed to the debug
// sink.
#include <cstdarg>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

#include "startup.h"
#include "tscom/kernel.h"
#include "tsmf/errors.h"
#include "tsmf/platform.h"

namespace tsmf {
namespace {

std::mutex g_mutex;
unsigned g_startups = 0;  // with g_mutex

// Library code never prints: warnings and errors of libavformat, libavcodec and x264 become
// debug-sink lines, the rest is dropped.
void LogToDebugSink(void* avcl, int level, const char* fmt, va_list vl) {
    if (level > AV_LOG_WARNING) return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &printPrefix);
    OutputDebugStringA(line);
}

}  // namespace

bool PlatformStarted() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_startups > 0;
}

}  // namespace tsmf

HRESULT MFStartup(ULONG Version, DWORD /*dwFlags*/) {
    if (Version != MF_VERSION) return MF_E_BAD_STARTUP_VERSION;
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { av_log_set_callback(tsmf::LogToDebugSink); });
    std::lock_guard<std::mutex> lock(tsmf::g_mutex);
    ++tsmf::g_startups;
    return S_OK;
}

HRESULT MFShutdown() {
    std::lock_guard<std::mutex> lock(tsmf::g_mutex);
    if (tsmf::g_startups > 0) --tsmf::g_startups;
    return S_OK;
}
