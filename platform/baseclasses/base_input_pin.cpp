// CBaseInputPin: an input pin that receives samples through IMemInputPin.
#include "tsbase/base_input_pin.h"

#include "tsbase/base_filter.h"
#include "tsbase/mem_allocator.h"

// Receives samples from a connected output pin and decides whether each may be processed. During
// connection the two pins settle on an allocator through GetAllocator and NotifyAllocator, and
// this pin holds a reference to it until BreakConnect or destruction. While streaming, Receive
// first asks CheckStreaming, which looks at the filter's state, the flush flag and the run-time
// error flag, and then checks any type change the sample carries.
CBaseInputPin::CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock,
                             HRESULT* phr, LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT),
      m_pAllocator(nullptr),
      m_bReadOnly(FALSE),
      m_bFlushing(false) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) m_pAllocator->Release();
}

HRESULT CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_pAllocator) {
        HRESULT hr = S_OK;
        auto* alloc = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), nullptr, &hr);
        if (!alloc) return E_OUTOFMEMORY;
        if (FAILED(hr)) {
            delete alloc;
            return hr;
        }
        // This query takes the reference that the pin keeps; the AddRef below is the caller's own.
        hr = alloc->NonDelegatingQueryInterface(IID_IMemAllocator,
                                                reinterpret_cast<void**>(&m_pAllocator));
        if (FAILED(hr)) return hr;
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

HRESULT CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The new reference comes first, since the peer may well hand back the allocator this pin
    // already holds.
    pAllocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = pAllocator;
    m_bReadOnly = bReadOnly;
    return S_OK;
}

HRESULT CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) {
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::CheckStreaming() {
    if (IsStopped()) return VFW_E_WRONG_STATE;
    // Flushing is tested before the error flag, so samples arriving in a flush get the quiet
    // S_FALSE even after a run-time error.
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

HRESULT CBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    AM_MEDIA_TYPE* pmt = nullptr;
    // A sample answers S_OK here only when it carries a new type. An accepted type is checked but
    // not stored in m_mt.
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
        hr = CheckMediaType(static_cast<CMediaType*>(pmt));
        DeleteMediaType(pmt);
        if (hr != S_OK) {
            // The stream cannot go on in a type this pin does not take.
            m_bRunTimeError = true;
            // The error flag is already set, so later samples get VFW_E_RUNTIME_ERROR until
            // EndFlush or Inactive clears it.
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            return VFW_E_INVALIDMEDIATYPE;
        }
    }
    return S_OK;
}

HRESULT CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                       LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    while (nSamples-- > 0) {
        // The count doubles as the index. If the second of 3 samples is refused, the count stays
        // at 1 and that sample's result is returned.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        ++*nSamplesProcessed;
    }
    return hr;
}

HRESULT CBaseInputPin::ReceiveCanBlock() {
    return S_OK;
}

HRESULT CBaseInputPin::BeginFlush() {
    m_bFlushing = true;
    return S_OK;
}

HRESULT CBaseInputPin::EndFlush() {
    m_bFlushing = false;
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBaseInputPin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

HRESULT CBaseInputPin::PassNotify(Quality& q) {
    // A sink set through SetSink takes precedence; otherwise the message goes upstream to the
    // connected pin.
    if (m_pQSink) return m_pQSink->Notify(m_pFilter, q);
    if (!m_Connected) return VFW_E_NOT_FOUND;
    IQualityControl* qc = nullptr;
    HRESULT hr = m_Connected->QueryInterface(IID_IQualityControl, reinterpret_cast<void**>(&qc));
    if (FAILED(hr) || !qc) return VFW_E_NOT_FOUND;
    hr = qc->Notify(m_pFilter, q);
    qc->Release();
    return hr;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        // Decommitting before the release lets a thread blocked in GetBuffer give up.
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    // Both flags are cleared before the allocator test, so the next start is fresh even when there
    // is no allocator.
    m_bFlushing = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}
