// CipCamStreamProperties: the "Stream" page's hooks.
#include "ip_cam_stream_properties.h"

#include <cstring>
#include <new>
#include <utility>

#include "camera_resources.h"

// Edits the capture pin's camera URL and stream path from a private copy of its four settings.
// OnConnect takes the copy, OnActivate shows two of the fields, and ReadControls brings them back
// on deactivation or apply. Only OnApplyChanges writes to the pin, and it sends all four together,
// so the two hidden fields must stay as OnConnect loaded them.
CipCamStreamProperties::CipCamStreamProperties(LPUNKNOWN pUnk)
    : CipCamPage(pUnk, IDD_STREAM_PAGE, IDS_STREAM_PAGE_TITLE) {}

CipCamStreamProperties::~CipCamStreamProperties() {
    // The password copy does not outlive the page.
    std::memset(m_szPassword, 0, sizeof m_szPassword);
}

CUnknown* CipCamStreamProperties::CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) {
    auto* page = new (std::nothrow) CipCamStreamProperties(pUnk);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

HRESULT CipCamStreamProperties::OnConnect(IUnknown* pUnknown) {
    // A failed connection leaves no interface of an earlier one behind.
    OnDisconnect();
    if (!pUnknown) return E_POINTER;
    ComPtr<IMjpgClientStream> stream;
    if (FAILED(pUnknown->QueryInterface(IID_IMjpgClientStream, stream.AsVoidOut())))
        return E_NOINTERFACE;
    if (!stream) return E_FAIL;
    m_pStream = std::move(stream);
    // More than a read: CMjpgClientStream also hands its stored settings to the camera worker
    // during this call, so connecting the page can affect a running stream.
    m_pStream->GetSettings(m_szCameraUrl, m_szUserName, m_szPassword, m_szStreamPath);
    m_bPageReady = FALSE;
    return S_OK;
}

HRESULT CipCamStreamProperties::OnDisconnect() {
    m_pStream.Reset();
    return S_OK;
}

HRESULT CipCamStreamProperties::OnActivate() {
    SendDlgItemMessageW(m_Dlg, IDC_CAMERA_URL, EM_LIMITTEXT, TS_CAMERA_URL_CAPACITY - 1, 0);
    SendDlgItemMessageW(m_Dlg, IDC_STREAM_PATH, EM_LIMITTEXT, TS_CAMERA_FIELD_CAPACITY - 1, 0);
    SetDlgItemTextW(m_Dlg, IDC_CAMERA_URL, m_szCameraUrl);
    SetDlgItemTextW(m_Dlg, IDC_STREAM_PATH, m_szStreamPath);
    m_bPageReady = TRUE;
    return S_OK;
}

// Needs the dialog window to exist. It leaves the user name and password buffers alone.
void CipCamStreamProperties::ReadControls() {
    GetDlgItemTextW(m_Dlg, IDC_CAMERA_URL, m_szCameraUrl, TS_CAMERA_URL_CAPACITY);
    GetDlgItemTextW(m_Dlg, IDC_STREAM_PATH, m_szStreamPath, TS_CAMERA_FIELD_CAPACITY);
}

HRESULT CipCamStreamProperties::OnDeactivate() {
    m_bPageReady = FALSE;
    ReadControls();
    return S_OK;
}

HRESULT CipCamStreamProperties::OnApplyChanges() {
    // Apply may come after Deactivate, when the dialog is gone: the last read values stand.
    if (m_Dlg && IsWindow(m_Dlg)) ReadControls();
    if (!m_pStream) return E_POINTER;
    // The pin just stores these. Its worker receives them at the next GetSettings or when the
    // streaming thread starts playing.
    m_pStream->SetSettings(m_szCameraUrl, m_szUserName, m_szPassword, m_szStreamPath);
    return S_OK;
}
