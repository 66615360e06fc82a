// CipCamProperties: the "IP Camera" page's hooks.
#include "ip_cam_properties.h"

#include <new>
#include <utility>

#include "camera_resources.h"

// Carries the filter URL between the camera filter and the page's dialog in one buffer, m_szUrl.
// OnConnect fills it from the filter, OnActivate writes it to the dialog, and OnDeactivate and
// OnApplyChanges read it back. The filter changes only on apply, which therefore needs a
// connection still in place.
CipCamProperties::CipCamProperties(LPUNKNOWN pUnk)
    : CipCamPage(pUnk, IDD_CAMERA_PAGE, IDS_CAMERA_PAGE_TITLE) {}

CipCamProperties::~CipCamProperties() = default;

CUnknown* CipCamProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) CipCamProperties(pUnk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

HRESULT CipCamProperties::OnConnect(IUnknown* pUnknown) {
    // A failed connection leaves no interface of an earlier one behind.
    OnDisconnect();
    if (!pUnknown) return E_POINTER;
    ComPtr<IMJpgFilter> filter;
    if (FAILED(pUnknown->QueryInterface(IID_IMJpgFilter, filter.AsVoidOut()))) return E_NOINTERFACE;
    if (!filter) return E_FAIL;
    m_pFilter = std::move(filter);
    m_pFilter->GetUrl(m_szUrl);
    m_bPageReady = FALSE;
    return S_OK;
}

HRESULT CipCamProperties::OnDisconnect() {
    m_pFilter.Reset();
    return S_OK;
}

HRESULT CipCamProperties::OnActivate() {
    // EM_LIMITTEXT does not count the terminator, hence one less than the buffer's capacity.
    SendDlgItemMessageW(m_Dlg, IDC_CAMERA_URL, EM_LIMITTEXT, TS_CAMERA_URL_CAPACITY - 1, 0);
    SetDlgItemTextW(m_Dlg, IDC_CAMERA_URL, m_szUrl);
    m_bPageReady = TRUE;
    return S_OK;
}

HRESULT CipCamProperties::OnDeactivate() {
    m_bPageReady = FALSE;
    GetDlgItemTextW(m_Dlg, IDC_CAMERA_URL, m_szUrl, TS_CAMERA_URL_CAPACITY);
    return S_OK;
}

HRESULT CipCamProperties::OnApplyChanges() {
    // Without a live window the buffer keeps the text OnDeactivate read, and that text is applied.
    if (m_Dlg && IsWindow(m_Dlg))
        GetDlgItemTextW(m_Dlg, IDC_CAMERA_URL, m_szUrl, TS_CAMERA_URL_CAPACITY);
    if (!m_pFilter) return E_POINTER;
    m_pFilter->SetUrl(m_szUrl);
    return S_OK;
}
