// Worker thread with a call-and-wait-for-reply command channel.
#pragma once

#include <tscom/kernel.h>

#include <atomic>

#include "tsbase/am_event.h"
#include "tsbase/crit_sec.h"

// A thread driven by commands. One caller at a time sends a DWORD with CallWorker and blocks
// until the thread answers it with Reply; the thread takes commands with GetRequest (waiting)
// or CheckRequest (looking only, between steps of its own work).
//
// Lock order: m_AccessLock (serialises CallWorker callers and Create) before m_WorkerLock (free
// for the derived class to guard the worker's data with). Neither is held while the worker runs
// ThreadProc; the command hand-over uses the two events.
//
// A derived class must end its thread (a command that makes ThreadProc return, then Close)
// before its own destructor finishes: the base destructor only waits, by which time the
// derived part is gone.
class CAMThread {
  public:
    explicit CAMThread(HRESULT* phr = nullptr);
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts the thread, which runs ThreadProc with COM initialised (multithreaded). FALSE if
    // a thread already exists or it cannot be started.
    BOOL Create();

    // Sends dwParam and waits for the reply, which it returns. Without a thread, or if the
    // thread ends without answering, returns E_FAIL (as a DWORD). Any thread except the
    // worker may call; callers queue on m_AccessLock.
    DWORD CallWorker(DWORD dwParam);

    // Worker side. GetRequest waits for the next command; CheckRequest returns at once, TRUE
    // (with the command in *pParam when given) if one is waiting. The command stays pending,
    // and repeated calls see it again, until Reply answers it.
    DWORD GetRequest();
    BOOL CheckRequest(DWORD* pParam);
    void Reply(DWORD dwReturn);

    // Waits for the thread to end and forgets it. Does not ask it to end: send the command
    // that makes ThreadProc return first.
    void Close();

    // TRUE from Create until Close, even once ThreadProc has returned.
    BOOL ThreadExists() const { return m_hThread.load() != nullptr; }

    // Signalled while a command waits; lets a worker wait on it together with other handles.
    HANDLE GetRequestHandle() const { return m_EventSend; }
    DWORD GetRequestParam() const { return m_dwParam; }

    // COM initialisation for a new thread (multithreaded).
    static HRESULT CoInitializeHelper();

    CCritSec m_AccessLock;
    CCritSec m_WorkerLock;

  protected:
    // The thread's body; its result is the thread's exit code.
    virtual DWORD ThreadProc() = 0;

  private:
    static DWORD WINAPI InitialThreadProc(LPVOID pv);

    // Manual-reset, so that CheckRequest can look at a command without taking it; Reply
    // resets it.
    CAMEvent m_EventSend;
    CAMEvent m_EventComplete;  // auto-reset: one reply per command
    // Written by the caller before m_EventSend is set, read by the worker after it sees it.
    DWORD m_dwParam = 0;
    // Written by the worker before m_EventComplete is set, read by the caller after.
    DWORD m_dwReturnVal = 0;
    std::atomic<HANDLE> m_hThread{nullptr};
};
