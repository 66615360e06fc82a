// Critical section object and its scoped lock, as the filter base classes use them.
#pragma once

#include <tscom/kernel.h>

// A recursive lock: the owning thread may enter it again. Not copyable.
class CCritSec {
  public:
    CCritSec() { InitializeCriticalSection(&m_CritSec); }
    ~CCritSec() { DeleteCriticalSection(&m_CritSec); }
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() { EnterCriticalSection(&m_CritSec); }
    void Unlock() { LeaveCriticalSection(&m_CritSec); }

  private:
    CRITICAL_SECTION m_CritSec;
};

// Holds the lock for its scope. A null lock is allowed and does nothing.
class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) {
        if (m_pLock) m_pLock->Lock();
    }
    ~CAutoLock() {
        if (m_pLock) m_pLock->Unlock();
    }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  protected:
    CCritSec* m_pLock;
};
