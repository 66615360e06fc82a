// CEnumMediaTypes: IEnumMediaTypes over the types a CBasePin offers.
#include "tsbase/enum_media_types.h"

#include <new>

#include "tsbase/base_pin.h"

// Walks a pin's media types by index, asking the pin for each type as it is needed. The enumerator
// holds a reference on the pin for its whole life and remembers the pin's type version. Once the
// pin reports another version, Next, Skip and Clone fail until Reset takes the new version and
// returns to the first type. A clone copies the position and version of its source.
CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes)
    : m_pPin(pPin) {
    m_pPin->AddRef();
    if (pEnumMediaTypes) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        m_Version = m_pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() {
    m_pPin->Release();
}

BOOL CEnumMediaTypes::AreWeOutOfSync() const {
    return m_pPin->GetMediaTypeVersion() != m_Version;
}

HRESULT CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
    if (!ppMediaTypes) return E_POINTER;
    // Without pcFetched the caller could not tell how many of several entries were filled.
    if (!pcFetched && cMediaTypes > 1) return E_INVALIDARG;
    if (pcFetched) *pcFetched = 0;
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        // A fresh object per round, so nothing from the previous type carries over.
        CMediaType mt;
        HRESULT hr = m_pPin->GetMediaType(m_Position, &mt);
        // Anything but S_OK ends the list. With three types, Next(5) from the start fills three
        // entries, sets *pcFetched to 3 and returns S_FALSE.
        if (hr != S_OK) break;
        ++m_Position;
        AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
        if (!copy) {
            // On failure the caller receives nothing, so the copies already handed out are freed
            // here. On success the caller frees each with DeleteMediaType.
            for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(ppMediaTypes[i]);
            if (pcFetched) *pcFetched = 0;
            return E_OUTOFMEMORY;
        }
        ppMediaTypes[fetched++] = copy;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

HRESULT CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (AreWeOutOfSync()) return VFW_E_ENUM_OUT_OF_SYNC;
    for (ULONG i = 0; i < cMediaTypes; ++i) {
        CMediaType mt;
        // The position advances as far as types exist: at 1 of 3, Skip(5) stops at 3 and returns
        // S_FALSE.
        if (m_pPin->GetMediaType(m_Position, &mt) != S_OK) return S_FALSE;
        ++m_Position;
    }
    return S_OK;
}

HRESULT CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

HRESULT CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (AreWeOutOfSync()) {
        *ppEnum = nullptr;
        return VFW_E_ENUM_OUT_OF_SYNC;
    }
    *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
