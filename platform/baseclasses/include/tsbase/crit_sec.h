// Critical section object and its scoped lock, as the filter base classes use them.
#pragma once

#include <tscom/kernel.h>
#include <tscom/thread_safety.h>

// A recursive lock: the owning thread may enter it again. Not copyable. A capability for the
// thread-safety analysis: fields say TS_GUARDED_BY(m_Lock).
class TS_CAPABILITY("critical section") CCritSec {
  public:
    CCritSec() { InitializeCriticalSection(&m_CritSec); }
    ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() TS_ACQUIRE() { EnterCriticalSection(&m_CritSec); }
    void Unlock() TS_RELEASE() { LeaveCriticalSection(&m_CritSec); }

  private:
    CRITICAL_SECTION m_CritSec;
};

// Holds the lock for its scope. A null lock is allowed and does nothing. (The analysis cannot
// follow the null case, so the two bodies are not analysed; what they promise is checked at
// every use.)
class TS_SCOPED_CAPABILITY CAutoLock {
  public:
    explicit CAutoLock(CCritSec* plock) TS_ACQUIRE(plock) TS_NO_THREAD_SAFETY_ANALYSIS
        : m_pLock(plock) {
        if (m_pLock) m_pLock->Lock();
    }
    ~CAutoLock() TS_RELEASE() TS_NO_THREAD_SAFETY_ANALYSIS {
        if (m_pLock) m_pLock->Unlock();
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  protected:
    CCritSec* m_pLock;
};
