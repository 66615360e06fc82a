// CipCamProperties: the "IP Camera" page's hooks.
#include "ip_cam_properties.h"

#include <new>

#include "camera_resources.h"

CipCamProperties::CipCamProperties(LPUNKNOWN pUnk)
    : CipCamPage(pUnk, IDD_CAMERA_PAGE, IDS_CAMERA_PAGE_TITLE) {}

CipCamProperties::~CipCamProperties() {
    if (m_pFilter) m_pFilter->Release();
}

CUnknown* CipCamProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) CipCamProperties(pUnk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

HRESULT CipCamProperties::OnConnect(IUnknown* pUnknown) {
    // A failed connection leaves no interface of an earlier one behind.
    OnDisconnect();
    if (!pUnknown) return E_POINTER;
    IMJpgFilter* filter = nullptr;
    HRESULT hr = pUnknown->QueryInterface(IID_IMJpgFilter, reinterpret_cast<void**>(&filter));
    if (FAILED(hr)) return E_NOINTERFACE;
    if (!filter) return E_FAIL;
    m_pFilter = filter;
    m_pFilter->GetUrl(m_szUrl);
    m_bPageReady = FALSE;
    return S_OK;
}

HRESULT CipCamProperties::OnDisconnect() {
    if (m_pFilter) m_pFilter->Release();
    m_pFilter = nullptr;
    return S_OK;
}

HRESULT CipCamProperties::OnActivate() {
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
    if (m_Dlg && IsWindow(m_Dlg))
        GetDlgItemTextW(m_Dlg, IDC_CAMERA_URL, m_szUrl, TS_CAMERA_URL_CAPACITY);
    if (!m_pFilter) return E_POINTER;
    m_pFilter->SetUrl(m_szUrl);
    return S_OK;
}
