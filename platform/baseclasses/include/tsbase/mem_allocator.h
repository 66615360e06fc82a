// CMemAllocator: an allocator whose samples are plain writable memory of its own.
#pragma once

#include "tsbase/base_allocator.h"

// All buffers come from one aligned block: each is cbPrefix bytes of prefix followed by the
// buffer proper, and each prefix starts on a multiple of cbAlign. Thread-safe.
class CMemAllocator : public CBaseAllocator {
  public:
    CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr);
    ~CMemAllocator() override;

    // cbAlign must be a power of two (VFW_E_BADALIGN otherwise); cbBuffer is rounded up so
    // that prefix plus buffer is a multiple of it.
    HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                            ALLOCATOR_PROPERTIES* pActual) override;

    // Creation function for a class factory.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);

  protected:
    HRESULT Alloc() override;
    void Free() override;

  private:
    void ReallyFree();

    BYTE* m_pBuffer = nullptr;   // with m_mutex
    size_t m_cbBufferAlign = 0;  // the alignment m_pBuffer was allocated with; with m_mutex
};
