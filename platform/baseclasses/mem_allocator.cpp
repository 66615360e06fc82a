// CMemAllocator: an allocator whose samples are plain writable memory of its own.
#include "tsbase/mem_allocator.h"

#include <cstddef>
#include <cstring>
#include <new>

#include "tsbase/media_sample.h"

// Carves one zero-filled block into equally spaced samples. SetProperties rounds the buffer size
// before the base class sees it, Alloc builds the block and its CMediaSample objects, and
// ReallyFree undoes both. Free releases nothing, so a block lives until the next Alloc or the
// destructor. The samples point into the block, so they must all be back in m_lFree before
// ReallyFree runs.
CMemAllocator::CMemAllocator(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseAllocator(pName ? pName : NAME("CMemAllocator"), pUnk, phr) {}

CMemAllocator::~CMemAllocator() {
    Decommit();
    std::lock_guard<std::mutex> lock(m_mutex);
    ReallyFree();
}

CUnknown* CMemAllocator::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    CUnknown* obj = new (std::nothrow) CMemAllocator(NAME("CMemAllocator"), pUnk, phr);
    if (!obj && phr) *phr = E_OUTOFMEMORY;
    return obj;
}

HRESULT CMemAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                     ALLOCATOR_PROPERTIES* pActual) {
    if (!pRequest || !pActual) return E_POINTER;
    LONG align = pRequest->cbAlign;
    // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 24 & 23 is
    // 16 and is refused.
    if (align <= 0 || (align & (align - 1)) != 0) return VFW_E_BADALIGN;
    ALLOCATOR_PROPERTIES adjusted = *pRequest;
    if (adjusted.cbBuffer < 0 || adjusted.cbPrefix < 0) return E_INVALIDARG;
    LONG total = adjusted.cbBuffer + adjusted.cbPrefix;
    LONG rem = total % align;
    // Grows the buffer, not the prefix, until both together are a multiple of align. With cbBuffer
    // 1000, cbPrefix 10 and align 16, rem is 2, so cbBuffer becomes 1014 and the total 1024.
    if (rem != 0) adjusted.cbBuffer += align - rem;
    return CBaseAllocator::SetProperties(&adjusted, pActual);
}

HRESULT CMemAllocator::Alloc() {
    // Called with m_mutex held and every sample back.
    ReallyFree();
    size_t align = size_t(m_lAlignment > 0 ? m_lAlignment : 1);
    if (align < alignof(std::max_align_t)) align = alignof(std::max_align_t);
    size_t stride = size_t(m_lSize) + size_t(m_lPrefix);
    size_t total = stride * size_t(m_lCount);
    // Room for every sample first: ReleaseBuffer's push_back then never allocates, and a
    // failure here leaves nothing to undo.
    m_lFree.reserve(size_t(m_lCount));
    total = (total + align - 1) / align * align;
    void* block = ::operator new(total, std::align_val_t(align), std::nothrow);
    if (!block) return E_OUTOFMEMORY;
    m_cbBufferAlign = align;
    std::memset(block, 0, total);
    m_pBuffer = static_cast<BYTE*>(block);
    for (LONG i = 0; i < m_lCount; ++i) {
        HRESULT hr = S_OK;
        BYTE* p = m_pBuffer + size_t(i) * stride + size_t(m_lPrefix);
        auto* sample =
            new (std::nothrow) CMediaSample(NAME("CMemAllocator sample"), this, &hr, p, m_lSize);
        if (!sample || FAILED(hr)) {
            delete sample;
            ReallyFree();
            return E_OUTOFMEMORY;
        }
        m_lFree.push_back(sample);
        ++m_lAllocated;
    }
    return S_OK;
}

void CMemAllocator::Free() {
    // Buffers are kept until the properties change or the allocator goes, so that the next
    // Commit costs nothing.
}

void CMemAllocator::ReallyFree() {
    for (CMediaSample* s : m_lFree) delete s;
    m_lFree.clear();
    m_lAllocated = 0;
    if (m_pBuffer) ::operator delete(m_pBuffer, std::align_val_t(m_cbBufferAlign));
    m_pBuffer = nullptr;
}
