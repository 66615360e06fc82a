// Worker thread with a call-and-wait-for-reply command channel.
#include "tsbase/am_thread.h"

#include <tscom/runtime.h>

CAMThread::CAMThread(HRESULT* phr) : m_EventSend(TRUE, phr), m_EventComplete(FALSE, phr) {}

CAMThread::~CAMThread() {
    Close();
}

BOOL CAMThread::Create() {
    CAutoLock lock(&m_AccessLock);
    if (ThreadExists()) return FALSE;
    HANDLE h = CreateThread(nullptr, 0, InitialThreadProc, this, 0, nullptr);
    if (!h) return FALSE;
    m_hThread.store(h);
    return TRUE;
}

DWORD CAMThread::CallWorker(DWORD dwParam) {
    CAutoLock lock(&m_AccessLock);
    HANDLE thread = m_hThread.load();
    if (!thread) return DWORD(E_FAIL);
    m_dwParam = dwParam;
    m_EventSend.Set();
    // The reply comes first in the list, so a worker that answers and then ends is still read
    // as having answered.
    HANDLE waits[2] = {m_EventComplete, thread};
    DWORD r = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0) {
        // The thread ended without answering: take the command back so a later thread does
        // not see it.
        m_EventSend.Reset();
        return DWORD(E_FAIL);
    }
    return m_dwReturnVal;
}

DWORD CAMThread::GetRequest() {
    m_EventSend.Wait();
    return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
    // A manual-reset event: waiting with no time-out only looks.
    if (!m_EventSend.Check()) return FALSE;
    if (pParam) *pParam = m_dwParam;
    return TRUE;
}

void CAMThread::Reply(DWORD dwReturn) {
    m_dwReturnVal = dwReturn;
    // Reset before answering: once the caller is released, the next caller may set it again.
    m_EventSend.Reset();
    m_EventComplete.Set();
}

void CAMThread::Close() {
    HANDLE h = m_hThread.exchange(nullptr);
    if (h) {
        WaitForSingleObject(h, INFINITE);
        CloseHandle(h);
    }
}

HRESULT CAMThread::CoInitializeHelper() {
    return CoInitializeEx(nullptr, COINIT_MULTITHREADED);
}

DWORD WINAPI CAMThread::InitialThreadProc(LPVOID pv) {
    HRESULT hrCoInit = CoInitializeHelper();
    auto* self = static_cast<CAMThread*>(pv);
    DWORD result = self->ThreadProc();
    if (SUCCEEDED(hrCoInit)) CoUninitialize();
    return result;
}
