// CFrameDropper: an in-place transform filter that forwards one sample in every N.
#include "frame_dropper.h"

#include <tsvideotypes/video_type_rule.h>

#include <new>

// Thins a video stream by counting samples in Transform and letting one through whenever the count
// reaches the interval. CheckInputType and SetMediaType restrict the formats beforehand, and
// SetFrameInterval may change the interval between two samples, under the same lock.
CFrameDropper::CFrameDropper(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransInPlaceFilter(NAME("Tessaro Time Dropper Filter"), pUnk, CLSID_TsDropper, phr, true),
      m_frameInterval(10),
      m_passCounter(0) {}

CFrameDropper::~CFrameDropper() = default;

CUnknown* CFrameDropper::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    CFrameDropper* filter = new (std::nothrow) CFrameDropper(pUnk, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

HRESULT CFrameDropper::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    // The cast selects the IFrameDropper base, whose address within the object differs from that
    // of the filter base.
    if (riid == IID_IFrameDropper) return GetInterface(static_cast<IFrameDropper*>(this), ppv);
    return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CFrameDropper::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    CAutoLock lock(&m_lock);
    return IsAcceptedVideoType(*mtIn) ? S_OK : E_FAIL;
}

HRESULT CFrameDropper::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
    if (direction == PINDIR_OUTPUT) return S_OK;
    if (!pmt) return E_POINTER;
    return HasAcceptedBitCount(*pmt) ? S_OK : E_FAIL;
}

HRESULT CFrameDropper::Transform(IMediaSample*) {
    CAutoLock lock(&m_lock);
    ++m_passCounter;
    // With an interval of 3, counts 1 and 2 are withheld and 3 passes. Comparing with >= also
    // covers an interval lowered below the running count.
    if (m_passCounter >= m_frameInterval) {
        m_passCounter = 0;
        return S_OK;
    }
    return S_FALSE;
}

HRESULT CFrameDropper::SetFrameInterval(LONG n) {
    CAutoLock lock(&m_lock);
    m_frameInterval = n;
    return S_OK;
}
