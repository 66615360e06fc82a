// CEnumPins: IEnumPins over a CBaseFilter's pins.
#include "tsbase/enum_pins.h"

#include <new>

#include "tsbase/base_filter.h"
#include "tsbase/base_pin.h"

// Walks a filter's pins by index. The enumerator keeps a reference on the filter and a snapshot of
// its pin count and pin version. When the filter's version moves on, Next, Skip and Clone report
// out of sync until Reset takes a new snapshot and starts again at pin 0. A clone continues from
// its source's position with the same snapshot.
CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins) : m_pFilter(pFilter) {
    m_pFilter->AddRef();
    if (pEnumPins) {
        m_Position = pEnumPins->m_Position;
        m_PinCount = pEnumPins->m_PinCount;
        m_Version = pEnumPins->m_Version;
    } else {
        m_PinCount = m_pFilter->GetPinCount();
        m_Version = m_pFilter->GetPinVersion();
    }
}

CEnumPins::~CEnumPins() {
    m_pFilter->Release();
}

BOOL CEnumPins::AreWeOutOfSync() const {
    return m_pFilter->GetPinVersion() != m_Version;
}

HRESULT CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (!ppPins) return E_POINTER;
    if (!pcFetched && cPins > 1) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cPins && m_Position < m_PinCount) {
        CBasePin* pin = m_pFilter->GetPin(m_Position++);
        // A null pin uses up its index but no output slot. With three pins of which the second is
        // null, Next(3) returns two pins and S_FALSE.
        if (!pin) continue;
        ppPins[fetched] = static_cast<IPin*>(pin);
        // The caller gets its own reference on each pin and must release it.
        ppPins[fetched]->AddRef();
        ++fetched;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cPins ? S_OK : S_FALSE;
}

HRESULT CEnumPins::Skip(ULONG cPins) {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG left = ULONG(m_PinCount - m_Position);
    // All or nothing, unlike CEnumMediaTypes::Skip: at 1 of 3, left is 2, so Skip(5) returns
    // S_FALSE and the position stays at 1. The check also keeps the cast below within int range.
    if (cPins > left) return S_FALSE;
    m_Position += int(cPins);
    return S_OK;
}

HRESULT CEnumPins::Reset() {
    m_Version = m_pFilter->GetPinVersion();
    m_PinCount = m_pFilter->GetPinCount();
    m_Position = 0;
    return S_OK;
}

HRESULT CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (AreWeOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
