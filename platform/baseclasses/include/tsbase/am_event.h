// Event object wrapper: an auto- or manual-reset kernel event owned for the wrapper's life.
#pragma once

#include <tscom/kernel.h>

class CAMEvent {
  public:
    // Starts unsignalled. If the event cannot be created, *phr (when given) becomes
    // E_OUTOFMEMORY and every call fails harmlessly.
    explicit CAMEvent(BOOL fManualReset = FALSE, HRESULT* phr = nullptr)
        : m_hEvent(CreateEventW(nullptr, fManualReset, FALSE, nullptr)) {
        if (!m_hEvent && phr) *phr = E_OUTOFMEMORY;
    }
    ~CAMEvent() {
        if (m_hEvent) CloseHandle(m_hEvent);
    }
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;

    operator HANDLE() const { return m_hEvent; }
    void Set() { SetEvent(m_hEvent); }
    void Reset() { ResetEvent(m_hEvent); }
    // TRUE when the event was signalled within the time-out (an auto-reset event is then reset).
    BOOL Wait(DWORD dwTimeout = INFINITE) {
        return WaitForSingleObject(m_hEvent, dwTimeout) == WAIT_OBJECT_0;
    }
    // Looks without waiting; takes the signal of an auto-reset event.
    BOOL Check() { return Wait(0); }

  protected:
    HANDLE m_hEvent;
};
