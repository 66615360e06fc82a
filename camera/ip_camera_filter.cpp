// CipCameraFilter: construction with its capture pin, the filter URL and the filter's pages.
#include "ip_camera_filter.h"

#include <tscom/strings.h>

#include <new>

#include "mjpg_client_stream.h"

// Builds the source filter around a single capture pin, which does the camera work, and answers
// for the filter's own URL and property page. The pin is created inside the constructor and
// reports its failures through the same phr. Afterwards the filter's part in streaming is to tell
// the pin when a running graph pauses.
CipCameraFilter::CipCameraFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(NAME("Tessaro IP Camera"), pUnk, CLSID_TsMjpgClient, phr) {
    // Held while the pin is built. The pin's constructor takes the same lock again in
    // GetMediaType, which works because a critical section can be re-entered by its own thread.
    CAutoLock lock(&m_cStateLock);
    m_paStreams = new (std::nothrow) CSourceStream*[1];
    if (!m_paStreams) {
        if (phr) *phr = E_OUTOFMEMORY;
        return;
    }
    // The pin adds itself to the table (AddPin), replacing the slot array. A pin the table
    // could not take (no memory for the new array) is not the filter's to delete: delete it here.
    auto* pin = new (std::nothrow) CMjpgClientStream(phr, this);
    if (!pin) {
        if (phr) *phr = E_OUTOFMEMORY;
    } else if (m_iPins == 0) {
        delete pin;
    }
}

CipCameraFilter::~CipCameraFilter() = default;

CUnknown* CipCameraFilter::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    CipCameraFilter* filter = new (std::nothrow) CipCameraFilter(pUnk, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

HRESULT CipCameraFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMJpgFilter) return GetInterface(static_cast<IMJpgFilter*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IAMFilterMiscFlags)
        return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CSource::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CipCameraFilter::Pause() {
    CAutoLock lock(&m_cStateLock);
    // From stopped, the pin's Active resets the run flag and event itself, so only the change from
    // running needs StreamPaused.
    if (m_State == State_Running) {
        for (int i = 0; i < m_iPins; ++i)
            static_cast<CMjpgClientStream*>(m_paStreams[i])->StreamPaused();
    }
    return CSource::Pause();
}

HRESULT CipCameraFilter::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    // Set before the allocation so that a failure leaves the caller an empty list. On success the
    // caller frees pElems with CoTaskMemFree.
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->cElems = 1;
    pPages->pElems[0] = CLSID_TsIpCamProperties;
    return S_OK;
}

// No size is passed, so the caller's buffer must hold TS_CAMERA_URL_CAPACITY characters.
HRESULT CipCameraFilter::GetUrl(WCHAR* pszUrl) {
    if (!pszUrl) return E_POINTER;
    CAutoLock lock(&m_cStateLock);
    StringCchCopyW(pszUrl, TS_CAMERA_URL_CAPACITY, m_szUrl);
    return S_OK;
}

HRESULT CipCameraFilter::SetUrl(const WCHAR* pszUrl) {
    if (!pszUrl) return E_POINTER;
    size_t length = 0;
    // The terminator counts towards the capacity: with 1024 characters, a URL of 1023 passes and
    // one of 1024 is refused.
    if (StringCchLengthW(pszUrl, TS_CAMERA_URL_CAPACITY, &length) != S_OK) return E_INVALIDARG;
    CAutoLock lock(&m_cStateLock);
    StringCchCopyW(m_szUrl, TS_CAMERA_URL_CAPACITY, pszUrl);
    return S_OK;
}
