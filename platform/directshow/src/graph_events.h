// The filter graph's event queue: filters post with Notify, the host reads with GetEvent, and
// the end of a run is reported to WaitForCompletion.
#pragma once

#include <tscom/kernel.h>
#include <tscom/thread_safety.h>
#include <tsdshow/graph_interfaces.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <set>

namespace tsds {

// Default handling, as the graph manager does it: EC_COMPLETE from each renderer is counted and
// one EC_COMPLETE (S_OK, 0) is queued once every renderer of the run has sent its own;
// EC_ERRORABORT and EC_USERABORT end the run at once. CancelDefaultHandling(EC_COMPLETE) queues
// every renderer's EC_COMPLETE instead. Thread-safe; Notify may be called on any thread.
//
// The queue holds at most kMaxQueued events: a host that never reads them (a recorder that only
// grabs samples, say) would otherwise grow it with every event a filter posts for as long as the
// graph lives. When it is full the oldest event goes (its parameters freed), so a host that
// reads late still sees the newest ones, in order.
class GraphEvents {
  public:
    static constexpr size_t kMaxQueued = 1024;

    GraphEvents();
    ~GraphEvents();
    GraphEvents(const GraphEvents&) = delete;
    GraphEvents& operator=(const GraphEvents&) = delete;

    // Manual-reset event, set while the queue holds events.
    HANDLE Handle() const { return handle_; }

    void Notify(LONG code, LONG_PTR param1, LONG_PTR param2);
    // E_ABORT when nothing arrives within timeoutMs (negative: wait without limit).
    HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs);
    // Waits for the end of the current run. E_ABORT on time-out; VFW_E_WRONG_STATE when the
    // run is stopped before it completes, or when there is no run.
    HRESULT WaitForCompletion(LONG timeoutMs, LONG* code);
    HRESULT CancelDefaultHandling(LONG code);
    HRESULT RestoreDefaultHandling(LONG code);
    static HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2);
    // AM_MEDIAEVENT_NONOTIFY discards the queue and every later event.
    HRESULT SetNotifyFlags(LONG flags);
    LONG NotifyFlags();

    // A run begins (from stopped or paused) with this many renderers expected to complete.
    void RunStarted(int renderers);
    // The graph stopped: completion counting restarts, waiters get VFW_E_WRONG_STATE.
    void Stopped();

  private:
    struct Event {
        LONG code;
        LONG_PTR param1;
        LONG_PTR param2;
    };
    void Queue(LONG code, LONG_PTR param1, LONG_PTR param2) TS_REQUIRES(mutex_);
    void Complete(LONG code) TS_REQUIRES(mutex_);

    HANDLE handle_;
    TsMutex mutex_;
    std::condition_variable changed_;
    std::deque<Event> queue_ TS_GUARDED_BY(mutex_);
    std::set<LONG> cancelled_ TS_GUARDED_BY(mutex_);  // codes without default handling
    LONG flags_ TS_GUARDED_BY(mutex_) = 0;
    bool running_ TS_GUARDED_BY(mutex_) = false;     // a run is in progress
    int renderers_ TS_GUARDED_BY(mutex_) = 0;        // expected EC_COMPLETEs of this run
    int completes_ TS_GUARDED_BY(mutex_) = 0;        // received EC_COMPLETEs of this run
    LONG completion_ TS_GUARDED_BY(mutex_) = 0;      // the code that ended this run, 0 while none
    unsigned generation_ TS_GUARDED_BY(mutex_) = 0;  // counts stops, so waiters see one
};

}  // namespace tsds
