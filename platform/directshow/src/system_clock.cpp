// The system reference clock.
#include "system_clock.h"

#include <time.h>
#include <tscom/entry_point.h>
#include <tscom/kernel.h>
#include <tsdshow/errors.h>

#include <chrono>
#include <new>

namespace tsds {

// Serves time and wake-up requests from one monotonic clock. Both advise calls check their
// arguments and go through AddAdvise, which stores a due time under a cookie and wakes the timer
// thread. That thread, started by the first advise, scans the map under mutex_, signals what is
// due and sleeps until the nearest remaining due time. Since signals are sent with mutex_ held, a
// handle is no longer touched once Unadvise has returned.
REFERENCE_TIME SystemClock::Now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return REFERENCE_TIME(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

HRESULT SystemClock::Create(IUnknown* outer, REFIID riid, void** ppv) try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return tscom::QueryNew(new (std::nothrow) SystemClock, riid, ppv);
} catch (...) {
    return TsEntryPointFailure();
}

// Requests still pending are dropped without a signal. The flag is set under the mutex so that the
// loop cannot miss it between its test and its wait.
SystemClock::~SystemClock() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (timer_.joinable()) timer_.join();
}

HRESULT SystemClock::GetTime(REFERENCE_TIME* pTime) {
    if (!pTime) return E_POINTER;
    *pTime = Now();
    return S_OK;
}

HRESULT SystemClock::AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                                DWORD_PTR* pdwAdviseCookie) try {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hEvent || baseTime + streamTime <= 0 || streamTime < 0) return E_INVALIDARG;
    return AddAdvise(baseTime + streamTime, 0, reinterpret_cast<HANDLE>(hEvent), pdwAdviseCookie);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT SystemClock::AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                    HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) try {
    if (!pdwAdviseCookie) return E_POINTER;
    *pdwAdviseCookie = 0;
    if (!hSemaphore || startTime < 0 || periodTime <= 0) return E_INVALIDARG;
    return AddAdvise(startTime, periodTime, reinterpret_cast<HANDLE>(hSemaphore), pdwAdviseCookie);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT SystemClock::AddAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle,
                               DWORD_PTR* cookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new thread blocks on mutex_ until this call returns, so it finds the advise already
    // stored. If the thread cannot start, nothing is stored and the cookie stays 0.
    if (!timer_.joinable()) {
        try {
            timer_ = std::thread(&SystemClock::TimerLoop, this);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
    }
    // The cookie is given out only once the advise is stored.
    advises_[nextCookie_] = Advise{due, period, handle};
    *cookie = nextCookie_++;
    wake_.notify_all();
    return S_OK;
}

HRESULT SystemClock::Unadvise(DWORD_PTR dwAdviseCookie) {
    std::lock_guard<std::mutex> lock(mutex_);
    return advises_.erase(dwAdviseCookie) ? S_OK : S_FALSE;
}

void SystemClock::TimerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        const REFERENCE_TIME now = Now();
        REFERENCE_TIME next = -1;
        for (auto it = advises_.begin(); it != advises_.end();) {
            Advise& a = it->second;
            // A periodic advise moves to the first due time after now: due 100, period 30 and now
            // 175 give 100 + (75 / 30 + 1) * 30 = 190.
            if (a.due <= now) {
                SetEvent(a.handle);
                if (a.period == 0) {
                    it = advises_.erase(it);
                    continue;
                }
                // Periods missed while late are skipped, as a waiting client takes one signal.
                a.due += ((now - a.due) / a.period + 1) * a.period;
            }
            if (next < 0 || a.due < next) next = a.due;
            ++it;
        }
        // The wait is rounded up to whole microseconds: 25 units of 100 ns become 3.
        if (next < 0)
            wake_.wait(lock);
        else
            wake_.wait_for(lock, std::chrono::microseconds((next - now) / 10 + 1));
    }
}

}  // namespace tsds
