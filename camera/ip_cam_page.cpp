// CipCamPage: the command handling shared by the camera module's property pages.
#include "ip_cam_page.h"

CipCamPage::CipCamPage(LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CBasePropertyPage(nullptr, pUnk, DialogId, TitleId) {}

INT_PTR CipCamPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg != WM_COMMAND) return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
    if (m_bPageReady) SetDirty();
    return TRUE;
}
