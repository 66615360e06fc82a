// CFrameDropper: an in-place transform filter that forwards one sample in every N.
#pragma once

#include <tessaro/frame_dropper.h>
#include <tsbase/streams.h>

// Samples are counted from construction: the N-th, 2N-th, ... pass, the others are withheld
// (the base class then tells the graph EC_QUALITY_CHANGE once after each pause). N and the
// count survive stop, pause, run and reconnection; N of 1 or below lets every sample pass.
//
// Locks: m_lock guards N and the count. Transform takes it inside the base class's receive
// lock; nothing else is locked while it is held.
class CFrameDropper : public CTransInPlaceFilter, public IFrameDropper {
  public:
    // Creation function of the module's factory template.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

    DECLARE_IUNKNOWN
    // IFrameDropper, then the base class's interfaces.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ~CFrameDropper() override;

    // The uncompressed RGB video rule, under the lock: S_OK or E_FAIL.
    HRESULT CheckInputType(const CMediaType* mtIn) override;
    // The input's bitmap header must have 15, 16, 24 or 32 bits per pixel (E_FAIL otherwise).
    HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
    // S_OK forwards the sample, S_FALSE withholds it. Streaming thread.
    HRESULT Transform(IMediaSample* pSample) override;

    // IFrameDropper: any value is stored; the count is left as it is. Any thread.
    HRESULT STDMETHODCALLTYPE SetFrameInterval(LONG n) override;

  private:
    CFrameDropper(LPUNKNOWN pUnk, HRESULT* phr);

    LONG m_frameInterval;  // N; with m_lock
    LONG m_passCounter;    // samples since the last one that passed; with m_lock
    CCritSec m_lock;
};
