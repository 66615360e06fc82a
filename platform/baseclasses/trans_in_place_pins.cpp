// The input and output pins of CTransInPlaceFilter.
#include "tsbase/trans_in_place_filter.h"

// ---- input pin ----

CTransInPlaceInputPin::CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter,
                                             HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, &pFilter->m_csFilter, phr, pName),
      m_pTIPFilter(pFilter) {}

// Offers upstream the allocator of the next filter's input pin when there is one, so that a single
// allocator can serve both connections and samples need no copy. The pin's own allocator is the
// fallback.
HRESULT CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    if (out->IsConnected() && out->ConnectedIMemInputPin()) {
        HRESULT hr = out->ConnectedIMemInputPin()->GetAllocator(ppAllocator);
        if (SUCCEEDED(hr) && *ppAllocator) return hr;
    }
    return CBaseInputPin::GetAllocator(ppAllocator);
}

HRESULT CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // The base class comes first, so the input has accepted the allocator before downstream hears
    // of it.
    HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
    if (FAILED(hr)) return hr;
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    if (!out->IsConnected() || !out->ConnectedIMemInputPin()) return S_OK;
    // Writing into read-only samples is not allowed: the output keeps its own buffers.
    if (bReadOnly && m_pTIPFilter->ModifiesData()) return S_OK;
    // Downstream has to agree before the output pin switches. Once it has, both pins hold the same
    // pointer, UsingDifferentAllocators turns false and Receive stops copying.
    if (SUCCEEDED(out->ConnectedIMemInputPin()->NotifyAllocator(pAllocator, bReadOnly))) {
        out->SetAllocator(pAllocator);
    }
    // Otherwise downstream keeps the output's allocator, and samples are copied.
    return S_OK;
}

// Passes on what the next filter needs, since its samples may be the very ones upstream allocates.
// Without a downstream connection there is nothing to ask for.
HRESULT CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    if (out->IsConnected() && out->ConnectedIMemInputPin()) {
        return out->ConnectedIMemInputPin()->GetAllocatorRequirements(pProps);
    }
    return E_NOTIMPL;
}

// Suggests the types of the pin downstream, because the same format goes in and comes out. Until
// the output is connected, there is no list to offer.
HRESULT CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    if (!out->IsConnected()) {
        *ppEnum = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    return out->GetConnected()->EnumMediaTypes(ppEnum);
}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    // The sample leaves in the type it came in, so the filter after this one has to accept it as
    // well.
    if (out->IsConnected()) return out->GetConnected()->QueryAccept(pmt);
    return S_OK;
}

HRESULT CTransInPlaceInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTIPFilter->SetMediaType(PINDIR_INPUT, pmt);
}

HRESULT CTransInPlaceInputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBaseInputPin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    return m_pTIPFilter->CheckConnect(PINDIR_INPUT, pPin);
}

HRESULT CTransInPlaceInputPin::BreakConnect() {
    // The filter's hook runs before the base class undoes the connection; CompleteConnect uses the
    // opposite order.
    m_pTIPFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

HRESULT CTransInPlaceInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    hr = m_pTIPFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    CTransInPlaceOutputPin* out = m_pTIPFilter->OutputPin();
    // If the output was connected first with type A and the input now settles on type B, the
    // output is reconnected with B. Once both types match, the same test in the output pin's
    // CompleteConnect is false, which keeps the two pins from reconnecting each other without end.
    if (out->IsConnected() && out->CurrentMediaType() != m_mt) {
        return m_pTIPFilter->ReconnectPin(out, &m_mt);
    }
    return S_OK;
}

// Holds m_csReceive for the whole trip through Transform and Deliver. Stop takes the same lock
// before it makes the output inactive, so it waits for the sample in progress.
HRESULT CTransInPlaceInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_pTIPFilter->m_csReceive);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    // S_FALSE counts as a refusal too, so the sample goes no further and upstream gets the base
    // class's answer.
    if (hr != S_OK) return hr;
    return m_pTIPFilter->Receive(pSample);
}

HRESULT CTransInPlaceInputPin::EndOfStream() {
    // The same lock as Receive, so end of stream cannot overtake a sample still being processed.
    CAutoLock lock(&m_pTIPFilter->m_csReceive);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pTIPFilter->EndOfStream();
}

HRESULT CTransInPlaceInputPin::BeginFlush() {
    // Takes the filter lock and not m_csReceive: a Receive blocked downstream holds that one, and
    // the flush is what sets it free.
    CAutoLock lock(&m_pTIPFilter->m_csFilter);
    if (!IsConnected() || !m_pTIPFilter->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    // This pin starts refusing samples before downstream is told to flush, so no new ones follow
    // the flush.
    HRESULT hr = CBaseInputPin::BeginFlush();
    if (FAILED(hr)) return hr;
    return m_pTIPFilter->BeginFlush();
}

HRESULT CTransInPlaceInputPin::EndFlush() {
    CAutoLock lock(&m_pTIPFilter->m_csFilter);
    if (!IsConnected() || !m_pTIPFilter->OutputPin()->IsConnected()) return VFW_E_NOT_CONNECTED;
    // The reverse of BeginFlush: downstream leaves the flush first, and only then does this pin
    // take samples again.
    HRESULT hr = m_pTIPFilter->EndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

HRESULT CTransInPlaceInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                          double dRate) {
    // Records the segment on this pin; the result returned is that of the downstream delivery.
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTIPFilter->NewSegment(tStart, tStop, dRate);
}

// ---- output pin ----

CTransInPlaceOutputPin::CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter,
                                               HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, &pFilter->m_csFilter, phr, pName),
      m_pTIPFilter(pFilter) {}

// Both sides carry the same format, so the output is checked with CheckInputType as well. With the
// input unconnected, that check alone decides.
HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    CTransInPlaceInputPin* in = m_pTIPFilter->InputPin();
    if (in->IsConnected()) {
        if (*pmt == in->CurrentMediaType()) return S_OK;
        // Another type is possible only if the upstream pin takes it too (the input is then
        // reconnected with it).
        return in->GetConnected()->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CTransInPlaceOutputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pTIPFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

// Offers a single type, the one the input is connected with, at position 0. Without an input
// connection there is no type to offer.
HRESULT CTransInPlaceOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    CTransInPlaceInputPin* in = m_pTIPFilter->InputPin();
    if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return pMediaType->Set(in->CurrentMediaType());
}

HRESULT CTransInPlaceOutputPin::CheckConnect(IPin* pPin) {
    HRESULT hr = CBaseOutputPin::CheckConnect(pPin);
    if (FAILED(hr)) return hr;
    return m_pTIPFilter->CheckConnect(PINDIR_OUTPUT, pPin);
}

HRESULT CTransInPlaceOutputPin::BreakConnect() {
    m_pTIPFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

HRESULT CTransInPlaceOutputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    hr = m_pTIPFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    CTransInPlaceInputPin* in = m_pTIPFilter->InputPin();
    // The mirror of the input pin's CompleteConnect: here it is the input that is reconnected,
    // with the type the output has just agreed on.
    if (in->IsConnected() && in->CurrentMediaType() != m_mt) {
        return m_pTIPFilter->ReconnectPin(in, &m_mt);
    }
    return S_OK;
}

// Tries to share the input's allocator, so that samples pass through without a copy. If the input
// has none, or downstream refuses it, the base class picks one.
HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    CTransInPlaceInputPin* in = m_pTIPFilter->InputPin();
    IMemAllocator* upstream = in->IsConnected() ? in->PeekAllocator() : nullptr;
    // Read-only samples rule out sharing only for a filter that writes into them; one that just
    // looks at the data can still pass them on.
    bool shareable = upstream && !(in->IsReadOnly() && m_pTIPFilter->ModifiesData());
    if (shareable && SUCCEEDED(pPin->NotifyAllocator(upstream, in->IsReadOnly()))) {
        // *ppAlloc is an owned reference: the old one is given up and a new one is taken for the
        // caller.
        if (*ppAlloc) (*ppAlloc)->Release();
        upstream->AddRef();
        *ppAlloc = upstream;
        return S_OK;
    }
    // An allocator of the output's own; samples are then copied into it.
    return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CTransInPlaceOutputPin::DecideBufferSize(IMemAllocator* pAlloc,
                                                 ALLOCATOR_PROPERTIES* pProp) {
    return m_pTIPFilter->DecideBufferSize(pAlloc, pProp);
}

// S_FALSE from AlterQuality means the filter did not handle the message itself, so it travels on
// upstream through the input pin. Any other result ends it here.
HRESULT CTransInPlaceOutputPin::Notify(IBaseFilter*, Quality q) {
    HRESULT hr = m_pTIPFilter->AlterQuality(q);
    if (hr != S_FALSE) return hr;
    return m_pTIPFilter->InputPin()->PassNotify(q);
}

void CTransInPlaceOutputPin::SetAllocator(IMemAllocator* pAllocator) {
    // AddRef comes before Release in case the same allocator is set again: a count of 1 goes to 2
    // and back to 1, while the other order would reach 0 and destroy it.
    if (pAllocator) pAllocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = pAllocator;
}
