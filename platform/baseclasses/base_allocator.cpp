// CBaseAllocator: the free list, commit state and blocking GetBuffer of a sample allocator.
#include "tsbase/base_allocator.h"

#include <tscom/entry_point.h>

#include "tsbase/media_sample.h"

// Keeps a set of samples on a free list and lends them out one at a time, blocking the taker while
// none is free. SetProperties records the wanted sizes, Commit creates the samples, GetBuffer and
// ReleaseBuffer move them off and back onto the list, and Decommit ends the lending. Samples still
// out at a decommit put off the freeing until the last one returns. m_mutex guards the list, the
// counts and the flags, and m_cvFree wakes blocked takers.
CBaseAllocator::CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CUnknown(pName, pUnk, phr) {}

CBaseAllocator::~CBaseAllocator() = default;

HRESULT CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                      ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
    // Samples still lent out belong to the old sizes, so the sizes may change only while the free
    // list holds all of them.
    if (m_lAllocated != LONG(m_lFree.size())) return VFW_E_BUFFERS_OUTSTANDING;
    if (pRequest->cBuffers < 0 || pRequest->cbBuffer < 0 || pRequest->cbPrefix < 0) {
        return E_INVALIDARG;
    }
    // Zero buffers or zero bytes get through here, but Commit then refuses with VFW_E_SIZENOTSET.
    m_lCount = pRequest->cBuffers;
    m_lSize = pRequest->cbBuffer;
    m_lAlignment = pRequest->cbAlign;
    m_lPrefix = pRequest->cbPrefix;
    m_bChanged = true;
    *pActual = *pRequest;
    return S_OK;
}

HRESULT CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
    if (!pProps) return E_POINTER;
    std::lock_guard<std::mutex> lock(m_mutex);
    pProps->cBuffers = m_lCount;
    pProps->cbBuffer = m_lSize;
    pProps->cbAlign = m_lAlignment;
    pProps->cbPrefix = m_lPrefix;
    return S_OK;
}

HRESULT CBaseAllocator::Commit() try {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bCommitted) return S_OK;
    if (m_lCount <= 0 || m_lSize <= 0) return VFW_E_SIZENOTSET;
    // A decommit still waiting for samples is taken back: the buffers stay.
    m_bDecommitInProgress = false;
    if (m_bChanged || m_lAllocated == 0) {
        if (m_lAllocated != 0) Free();
        HRESULT hr = Alloc();
        if (FAILED(hr)) return hr;
        m_bChanged = false;
    }
    m_bCommitted = true;
    return S_OK;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT CBaseAllocator::Decommit() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bCommitted) return S_OK;
        m_bCommitted = false;
        // With 4 samples made and 3 on the list the freeing must wait; the ReleaseBuffer that
        // brings the list to 4 does it instead.
        if (m_lAllocated == LONG(m_lFree.size())) {
            Free();
        } else {
            m_bDecommitInProgress = true;
        }
    }
    // Blocked GetBuffer calls must wake to see the cleared flag and return VFW_E_NOT_COMMITTED;
    // otherwise they would sleep on.
    m_cvFree.notify_all();
    return S_OK;
}

BOOL CBaseAllocator::IsCommitted() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bCommitted;
}

HRESULT CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                  REFERENCE_TIME* pEndTime, DWORD dwFlags) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    CMediaSample* sample = nullptr;
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Both conditions are tested again after each wake-up, since another taker may have got
        // the sample first.
        for (;;) {
            if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
            if (!m_lFree.empty()) break;
            if (dwFlags & AM_GBF_NOWAIT) return VFW_E_TIMEOUT;
            m_cvFree.wait(lock);
        }
        sample = m_lFree.back();
        m_lFree.pop_back();
        sample->m_cRef = 1;
    }
    // The sample holds the allocator until it comes back.
    AddRef();
    // A reused sample may carry a shorter length from its last use, so it starts again at the full
    // buffer size.
    sample->m_lActual = sample->m_cbBuffer;
    sample->SetTime(pStartTime, pEndTime);
    *ppBuffer = sample;
    return S_OK;
}

HRESULT CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
    if (!pBuffer) return E_POINTER;
    {
        // The lock ends before the Release below, which could otherwise destroy the mutex while it
        // is held.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lFree.push_back(static_cast<CMediaSample*>(pBuffer));
        if (m_bDecommitInProgress && m_lAllocated == LONG(m_lFree.size())) {
            Free();
            m_bDecommitInProgress = false;
        }
    }
    m_cvFree.notify_all();
    // The reference GetBuffer took for the sample; may delete this allocator.
    Release();
    return S_OK;
}
