// CBasePin: connection, media type agreement and pin information.
#include "tsbase/base_pin.h"

#include <tscom/runtime.h>
#include <tscom/strings.h>

#include <cstring>
#include <new>

#include "tsbase/base_filter.h"
#include "tsbase/enum_media_types.h"

namespace {

// Refusals that only mean "not this type": the agreement goes on with the next one.
bool IsTypeRefusal(HRESULT hr) {
    // Any other failure, such as a lack of memory, is remembered by the callers and reported in
    // place of the general "no acceptable types".
    return hr == E_FAIL || hr == E_INVALIDARG || hr == VFW_E_TYPE_NOT_ACCEPTED;
}

}  // namespace

CBasePin::CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr, phr),
      m_pName(nullptr),
      m_Connected(nullptr),
      m_dir(dir),
      m_pLock(pLock),
      m_bRunTimeError(false),
      m_bCanReconnectWhenActive(false),
      m_bTryMyTypesFirst(false),
      m_pFilter(pFilter),
      m_pQSink(nullptr),
      m_TypeVersion(1),
      m_tStart(0),
      m_tStop(MAX_TIME),
      m_dRate(1.0) {
    // A failed name copy is reported through phr, and m_pName stays null, which QueryPinInfo and
    // QueryId allow for.
    if (pName) {
        int n = lstrlenW(pName) + 1;
        m_pName = new (std::nothrow) WCHAR[n];
        if (m_pName) {
            std::memcpy(m_pName, pName, n * sizeof(WCHAR));
        } else if (phr) {
            *phr = E_OUTOFMEMORY;
        }
    }
}

CBasePin::~CBasePin() {
    // The peer is still referenced here if the pin was never disconnected.
    if (m_Connected) m_Connected->Release();
    delete[] m_pName;
}

HRESULT CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    if (riid == IID_IQualityControl) return GetInterface(static_cast<IQualityControl*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

ULONG CBasePin::NonDelegatingAddRef() {
    // A pin has no lifetime of its own: a reference to it counts on the filter, so holding any pin
    // keeps the whole filter alive.
    return m_pFilter->AddRef();
}

ULONG CBasePin::NonDelegatingRelease() {
    return m_pFilter->Release();
}

BOOL CBasePin::IsStopped() const {
    return m_pFilter->m_State == State_Stopped;
}

HRESULT CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    // Only a pin that sets m_bCanReconnectWhenActive may connect while the filter is paused or
    // running.
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    // A CMediaType adds no data to AM_MEDIA_TYPE, so the caller's record is used as it is
    // (format length and pointer exactly as given).
    return AgreeMediaType(pReceivePin, static_cast<const CMediaType*>(pmt));
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A complete type is tried once, with no search. A null or partial type starts the search
    // below, where a partial one acts as a filter on the candidates.
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int i = 0; i < 2; ++i) {
        IEnumMediaTypes* pEnum = nullptr;
        // The receiver's types come first unless this pin prefers its own.
        bool mine = (i == 0) == m_bTryMyTypesFirst;
        // With m_bTryMyTypesFirst false, pass 0 gives mine = false and asks the receiver, and pass
        // 1 gives mine = true and asks this pin. With it true the order is reversed.
        HRESULT hr = mine ? EnumMediaTypes(&pEnum) : pReceivePin->EnumMediaTypes(&pEnum);
        if (SUCCEEDED(hr) && pEnum) {
            hr = TryMediaTypes(pReceivePin, pmt, pEnum);
            pEnum->Release();
            if (SUCCEEDED(hr)) return S_OK;
            if (!IsTypeRefusal(hr)) hrFailure = hr;
        }
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    if (FAILED(pEnum->Reset())) return VFW_E_NO_ACCEPTABLE_TYPES;
    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (;;) {
        AM_MEDIA_TYPE* pMediaType = nullptr;
        ULONG fetched = 0;
        if (pEnum->Next(1, &pMediaType, &fetched) != S_OK || fetched != 1) break;
        const CMediaType* candidate = static_cast<const CMediaType*>(pMediaType);
        HRESULT hr = VFW_E_TYPE_NOT_ACCEPTED;
        // A candidate that does not fit the caller's partial type keeps the refusal code set above
        // and is skipped without touching the receiver.
        if (!pmt || candidate->MatchesPartial(pmt)) hr = AttemptConnection(pReceivePin, candidate);
        DeleteMediaType(pMediaType);
        if (SUCCEEDED(hr)) return S_OK;
        // The latest failure that is not a type refusal is kept, but the remaining candidates are
        // still tried.
        if (!IsTypeRefusal(hr)) hrFailure = hr;
    }
    return hrFailure;
}

HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        // BreakConnect also runs when nothing was connected yet, so an override must cope with a
        // half-made or missing connection.
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr == S_OK) {
        // The peer is recorded before SetMediaType and CompleteConnect, so overrides of these can
        // already use m_Connected.
        m_Connected = pReceivePin;
        m_Connected->AddRef();
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr)) return S_OK;
                // The receiver has already accepted at this point, so it must be told to let go
                // before this end is undone.
                pReceivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || IsTypeRefusal(hr)) {
        // CheckMediaType may refuse with a success code such as S_FALSE. Turning it into a failure
        // keeps the caller from taking the attempt for a connection.
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (m_Connected) {
        // Here the peer is released before BreakConnect, while DisconnectInternal does it
        // afterwards, so an override cannot count on m_Connected being set.
        m_Connected->Release();
        m_Connected = nullptr;
    }
    BreakConnect();
    return hr;
}

HRESULT CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    const CMediaType* type = static_cast<const CMediaType*>(pmt);
    hr = CheckMediaType(type);
    if (hr != S_OK) {
        BreakConnect();
        // S_FALSE and the plain refusals become VFW_E_TYPE_NOT_ACCEPTED, which lets the connecting
        // pin go on to its next type; other errors pass through unchanged.
        return SUCCEEDED(hr) || IsTypeRefusal(hr) ? VFW_E_TYPE_NOT_ACCEPTED : hr;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(type);
    if (SUCCEEDED(hr)) {
        // The receiving end completes first: the connecting pin calls its own CompleteConnect only
        // after this call has succeeded.
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    m_Connected->Release();
    m_Connected = nullptr;
    BreakConnect();
    return hr;
}

HRESULT CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    // S_FALSE tells the caller that there was nothing to undo. Only this end is disconnected; the
    // peer needs its own Disconnect.
    if (!m_Connected) return S_FALSE;
    HRESULT hr = BreakConnect();
    // If BreakConnect fails, the connection stays as it was and the peer's reference is kept.
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

HRESULT CBasePin::ConnectedTo(IPin** pPin) {
    if (!pPin) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pPin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

HRESULT CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // An unconnected pin still fills the record, with no format block, so the caller never
        // reads leftover memory.
        std::memset(pmt, 0, sizeof(AM_MEDIA_TYPE));
        pmt->lSampleSize = 1;
        pmt->bFixedSizeSamples = TRUE;
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

HRESULT CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = m_pFilter;
    // The caller receives a counted filter pointer and has to release it.
    m_pFilter->AddRef();
    pInfo->achName[0] = 0;
    if (m_pName) lstrcpynW(pInfo->achName, m_pName, MAX_PIN_NAME);
    pInfo->dir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

HRESULT CBasePin::QueryId(LPWSTR* Id) {
    if (!Id) return E_POINTER;
    // A null name has length 0, so one character is allocated and becomes the empty string. The
    // caller frees the result with CoTaskMemFree.
    int n = lstrlenW(m_pName) + 1;
    *Id = static_cast<LPWSTR>(CoTaskMemAlloc(n * sizeof(WCHAR)));
    if (!*Id) return E_OUTOFMEMORY;
    if (m_pName) {
        std::memcpy(*Id, m_pName, n * sizeof(WCHAR));
    } else {
        (*Id)[0] = 0;
    }
    return S_OK;
}

HRESULT CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    HRESULT hr = CheckMediaType(static_cast<const CMediaType*>(pmt));
    // Errors from CheckMediaType are also reported as S_FALSE, so the answer is a plain yes or no.
    return hr == S_OK ? S_OK : S_FALSE;
}

HRESULT CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this, nullptr);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBasePin::QueryInternalConnections(IPin**, ULONG*) {
    return E_NOTIMPL;
}

HRESULT CBasePin::EndOfStream() {
    return S_OK;
}

HRESULT CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // The values are only stored. Until the first call the segment runs from 0 to MAX_TIME at rate
    // 1.0.
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

HRESULT CBasePin::Notify(IBaseFilter*, Quality) {
    return E_NOTIMPL;
}

HRESULT CBasePin::SetSink(IQualityControl* piqc) {
    CAutoLock lock(m_pLock);
    // No reference is taken, so the sink must outlive its use here or be cleared with a null
    // pointer.
    m_pQSink = piqc;
    return S_OK;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) {
    return m_mt.Set(*pmt);
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION pd;
    HRESULT hr = pPin->QueryDirection(&pd);
    if (FAILED(hr)) return hr;
    // Two inputs or two outputs cannot be joined, so the peer must have the opposite direction.
    return pd == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}

HRESULT CBasePin::BreakConnect() {
    return S_OK;
}

HRESULT CBasePin::CompleteConnect(IPin*) {
    return S_OK;
}

HRESULT CBasePin::GetMediaType(int, CMediaType*) {
    // A pin that offers types of its own has to override this.
    return E_UNEXPECTED;
}

HRESULT CBasePin::Active() {
    return S_OK;
}

HRESULT CBasePin::Inactive() {
    // A run-time error lasts only for one streaming session, so the next start is not refused
    // because of it.
    m_bRunTimeError = false;
    return S_OK;
}

HRESULT CBasePin::Run(REFERENCE_TIME) {
    return S_OK;
}
