// CBaseAllocator: the free list, commit state and blocking GetBuffer of a sample allocator.
#pragma once

#include <tsdshow/dshow.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "tsbase/unknown.h"

class CMediaSample;

// Keeps the samples that are not handed out and blocks GetBuffer until one comes back.
// Decommit wakes every blocked GetBuffer (which then fails with VFW_E_NOT_COMMITTED); Free is
// called once the last outstanding sample is back. Derived classes make the samples (Alloc)
// and may release memory in Free; both are called with m_mutex held.
// Thread-safe; m_mutex is the innermost lock (nothing else is taken while it is held).
class CBaseAllocator : public CUnknown, public IMemAllocator {
  public:
    CBaseAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CBaseAllocator() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // VFW_E_ALREADY_COMMITTED while committed, VFW_E_BUFFERS_OUTSTANDING while samples are out.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                            ALLOCATOR_PROPERTIES* pActual) override;
    HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
    // VFW_E_SIZENOTSET before SetProperties.
    HRESULT STDMETHODCALLTYPE Commit() override;
    HRESULT STDMETHODCALLTYPE Decommit() override;
    // Blocks until a sample is free (unless AM_GBF_NOWAIT: VFW_E_TIMEOUT), or the allocator is
    // decommitted (VFW_E_NOT_COMMITTED). The sample comes with one reference, its times set
    // from pStartTime/pEndTime and its data length the whole buffer.
    HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                        REFERENCE_TIME* pEndTime, DWORD dwFlags) override;
    // Called by a sample whose last reference went.
    HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) override;

    BOOL IsCommitted() const;

  protected:
    // Makes m_lCount samples of m_lSize bytes (after m_lPrefix) into m_lFree.
    virtual HRESULT Alloc() = 0;
    // The allocator is decommitted and every sample is back in m_lFree.
    virtual void Free() = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_cvFree;    // a sample came back, or the commit state changed
    std::vector<CMediaSample*> m_lFree;  // with m_mutex
    LONG m_lAllocated = 0;               // samples in existence; with m_mutex
    LONG m_lCount = 0;                   // properties; with m_mutex
    LONG m_lSize = 0;
    LONG m_lAlignment = 0;
    LONG m_lPrefix = 0;
    bool m_bChanged = false;  // properties changed since Alloc
    bool m_bCommitted = false;
    bool m_bDecommitInProgress = false;  // decommitted, samples still out
};
