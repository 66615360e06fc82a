// The filter graph's event queue.
#include "graph_events.h"

#include <tsdshow/errors.h>

#include <chrono>

namespace tsds {

// Events posted by filters go into one bounded queue under mutex_, and GetEvent takes them out
// oldest first. Notify counts or queues each event, and Complete notes the code that ended the run
// for WaitForCompletion. The manual-reset event follows the queue, so whatever fills or empties
// the queue sets or resets it under the same lock. GetEvent and WaitForCompletion wait on the same
// condition variable, each with its own predicate, hence notify_all. An end is recorded only
// between RunStarted and Stopped.
GraphEvents::GraphEvents() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

GraphEvents::~GraphEvents() {
    for (const Event& e : queue_) FreeEventParams(e.code, e.param1, e.param2);
    if (handle_) CloseHandle(handle_);
}

void GraphEvents::Queue(LONG code, LONG_PTR param1, LONG_PTR param2) {
    if (flags_ & AM_MEDIAEVENT_NONOTIFY) {
        FreeEventParams(code, param1, param2);
        return;
    }
    // Room is made before the push, so the size never passes the limit: with 1024 queued, the
    // front one is freed and the new event makes 1024 again.
    if (queue_.size() >= kMaxQueued) {
        const Event& oldest = queue_.front();
        FreeEventParams(oldest.code, oldest.param1, oldest.param2);
        queue_.pop_front();
    }
    queue_.push_back(Event{code, param1, param2});
    if (handle_) SetEvent(handle_);
    changed_.notify_all();
}

// The first code to end a run wins; later ones, and those arriving outside a run, change nothing.
// Notify calls this whether or not Queue discarded the event, so WaitForCompletion still works
// under AM_MEDIAEVENT_NONOTIFY.
void GraphEvents::Complete(LONG code) {
    if (running_ && completion_ == 0) {
        completion_ = code;
        changed_.notify_all();
    }
}

void GraphEvents::Notify(LONG code, LONG_PTR param1, LONG_PTR param2) {
    TsLockGuard<TsMutex> lock(mutex_);
    const bool defaultHandling = cancelled_.count(code) == 0;
    if (code == EC_COMPLETE && defaultHandling) {
        // One EC_COMPLETE for the run, once every renderer has finished.
        ++completes_;
        // With three renderers the first two only raise the count and the third queues the event;
        // a fourth is past the equality and queues nothing. With none expected, the first
        // EC_COMPLETE is enough.
        if (completes_ == (renderers_ > 0 ? renderers_ : 1)) {
            Queue(EC_COMPLETE, S_OK, 0);
            Complete(EC_COMPLETE);
        }
        return;
    }
    Queue(code, param1, param2);
    // When default handling of EC_COMPLETE is cancelled, the first renderer's EC_COMPLETE already
    // ends the run for waiters.
    if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) Complete(code);
}

HRESULT GraphEvents::GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeoutMs) {
    if (!code || !param1 || !param2) return E_POINTER;
    *code = 0;
    *param1 = *param2 = 0;
    TsUniqueLock lock(mutex_);
    auto ready = [this]() TS_REQUIRES(mutex_) { return !queue_.empty(); };
    if (timeoutMs < 0)
        lock.Wait(changed_, ready);
    else if (!lock.WaitFor(changed_, std::chrono::milliseconds(timeoutMs), ready))
        return E_ABORT;
    // String parameters now belong to the caller, who releases them with FreeEventParams.
    const Event e = queue_.front();
    queue_.pop_front();
    if (queue_.empty() && handle_) ResetEvent(handle_);
    *code = e.code;
    *param1 = e.param1;
    *param2 = e.param2;
    return S_OK;
}

HRESULT GraphEvents::WaitForCompletion(LONG timeoutMs, LONG* code) {
    if (!code) return E_POINTER;
    *code = 0;
    TsUniqueLock lock(mutex_);
    if (!running_) return VFW_E_WRONG_STATE;
    // Stopped clears completion_, and a new run may start before this thread wakes, so neither
    // completion_ nor running_ can show that the awaited run is over. A waiter that noted 4 and
    // finds 5 returns VFW_E_WRONG_STATE, even if the next run has already completed.
    const unsigned generation = generation_;
    auto done = [&]() TS_REQUIRES(mutex_) { return completion_ != 0 || generation_ != generation; };
    if (timeoutMs < 0)
        lock.Wait(changed_, done);
    else if (!lock.WaitFor(changed_, std::chrono::milliseconds(timeoutMs), done))
        return E_ABORT;
    if (generation_ != generation) return VFW_E_WRONG_STATE;
    *code = completion_;
    return S_OK;
}

HRESULT GraphEvents::CancelDefaultHandling(LONG code) {
    TsLockGuard<TsMutex> lock(mutex_);
    cancelled_.insert(code);
    return S_OK;
}

HRESULT GraphEvents::RestoreDefaultHandling(LONG code) {
    TsLockGuard<TsMutex> lock(mutex_);
    cancelled_.erase(code);
    return S_OK;
}

HRESULT GraphEvents::FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) {
    // Events whose parameters are strings own them; the rest carry plain values.
    if (code == EC_OLE_EVENT) {
        SysFreeString(reinterpret_cast<BSTR>(param1));
        SysFreeString(reinterpret_cast<BSTR>(param2));
    } else if (code == EC_ERRORABORTEX) {
        SysFreeString(reinterpret_cast<BSTR>(param2));
    }
    return S_OK;
}

HRESULT GraphEvents::SetNotifyFlags(LONG flags) {
    if (flags != 0 && flags != AM_MEDIAEVENT_NONOTIFY) return E_INVALIDARG;
    TsLockGuard<TsMutex> lock(mutex_);
    flags_ = flags;
    if (flags_ & AM_MEDIAEVENT_NONOTIFY) {
        // Event has no destructor that frees its strings, so they must go before clear().
        for (const Event& e : queue_) FreeEventParams(e.code, e.param1, e.param2);
        queue_.clear();
        if (handle_) ResetEvent(handle_);
    }
    return S_OK;
}

LONG GraphEvents::NotifyFlags() {
    TsLockGuard<TsMutex> lock(mutex_);
    return flags_;
}

void GraphEvents::RunStarted(int renderers) {
    TsLockGuard<TsMutex> lock(mutex_);
    // A repeated call before Stopped keeps the counts and the renderer number of the run in
    // progress.
    if (running_) return;
    running_ = true;
    renderers_ = renderers;
    completes_ = 0;
    completion_ = 0;
}

void GraphEvents::Stopped() {
    TsLockGuard<TsMutex> lock(mutex_);
    running_ = false;
    completes_ = 0;
    completion_ = 0;
    ++generation_;
    changed_.notify_all();
}

}  // namespace tsds
