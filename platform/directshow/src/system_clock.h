// The system reference clock: monotonic time in 100-ns units, with one-shot and periodic
// advise requests served by a timer thread.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/filter_interfaces.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace tsds {

// Every instance reads the same monotonic time base (CLOCK_MONOTONIC), so times from two
// system clocks compare. Thread-safe.
class SystemClock final
    : public tscom::ComObject<tscom::Implements<IReferenceClock, IID_IReferenceClock>> {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);
    // The current time of every system clock.
    static REFERENCE_TIME Now();

    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTime) override;
    // Sets the event (a HANDLE from CreateEvent) once the clock reaches baseTime + streamTime.
    HRESULT STDMETHODCALLTYPE AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime,
                                         HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) override;
    // Signals hSemaphore at startTime and every periodTime after. There are no semaphores in
    // the kernel shims: the handle is an event, set once per period.
    HRESULT STDMETHODCALLTYPE AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime,
                                             HSEMAPHORE hSemaphore,
                                             DWORD_PTR* pdwAdviseCookie) override;
    // S_FALSE for a cookie that is not (or no longer) pending.
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD_PTR dwAdviseCookie) override;

  private:
    SystemClock() = default;
    ~SystemClock() override;
    HRESULT AddAdvise(REFERENCE_TIME due, REFERENCE_TIME period, HANDLE handle, DWORD_PTR* cookie);
    void TimerLoop();

    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period;  // 0 for one-shot
        HANDLE handle;
    };

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<DWORD_PTR, Advise> advises_;  // guarded by mutex_
    DWORD_PTR nextCookie_ = 1;             // guarded by mutex_
    bool stopping_ = false;                // guarded by mutex_
    std::thread timer_;                    // started by the first advise, under mutex_
};

}  // namespace tsds
