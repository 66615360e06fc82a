// GdiplusStartup and GdiplusShutdown: a set of outstanding tokens.
#include "startup.h"

#include <atomic>
#include <mutex>
#include <set>

#include "tsgdiplus/flat.h"

namespace tsgdip {
namespace {

struct StartupState {
    std::mutex mutex;
    std::set<ULONG_PTR> tokens;  // with mutex
    ULONG_PTR nextToken = 1;     // with mutex
    std::atomic<int> count{0};   // tokens.size(), readable without the mutex
};

// Built on first use and never destroyed, so that objects released during static destruction
// still find it.
StartupState& State() {
    static StartupState* state = new StartupState;
    return *state;
}

Gdiplus::Status HookNotification(ULONG_PTR* token) {
    if (token) *token = 0;
    return Gdiplus::Ok;
}
void UnhookNotification(ULONG_PTR) {}

}  // namespace

bool IsStarted() {
    return State().count.load(std::memory_order_acquire) > 0;
}

}  // namespace tsgdip

namespace Gdiplus {

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input,
                      GdiplusStartupOutput* output) {
    if (!token || !input) return InvalidParameter;
    *token = 0;
    if (input->GdiplusVersion < 1 || input->GdiplusVersion > 3) return UnsupportedGdiplusVersion;
    // Without a background thread the caller must take the notification hooks. There is no
    // background work here, so the hooks do nothing.
    if (input->SuppressBackgroundThread) {
        if (!output) return InvalidParameter;
        output->NotificationHook = tsgdip::HookNotification;
        output->NotificationUnhook = tsgdip::UnhookNotification;
    }
    auto& state = tsgdip::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    *token = state.nextToken++;
    state.tokens.insert(*token);
    state.count.store(int(state.tokens.size()), std::memory_order_release);
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
    auto& state = tsgdip::State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.tokens.erase(token);
    state.count.store(int(state.tokens.size()), std::memory_order_release);
}

}  // namespace Gdiplus
