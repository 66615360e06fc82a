// CipCamStreamProperties: the capture pin's "Stream" property page (camera URL and stream path).
#pragma once

#include <tessaro/mjpg_filter.h>
#include <tscom/unknown.h>

#include "ip_cam_page.h"

// User name and password are neither shown nor edited: they pass unchanged from GetSettings to
// SetSettings. The edits are limited to what the settings hold (1023 and 255 characters).
class CipCamStreamProperties : public CipCamPage {
  public:
    // Creation function of the module's factory template.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CipCamStreamProperties() override;

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;

  private:
    explicit CipCamStreamProperties(LPUNKNOWN pUnk);
    void ReadControls();

    WCHAR m_szCameraUrl[TS_CAMERA_URL_CAPACITY] = {};
    WCHAR m_szUserName[TS_CAMERA_FIELD_CAPACITY] = {};
    WCHAR m_szPassword[TS_CAMERA_FIELD_CAPACITY] = {};
    WCHAR m_szStreamPath[TS_CAMERA_FIELD_CAPACITY] = {};
    ComPtr<IMjpgClientStream> m_pStream;  // between OnConnect and OnDisconnect
};
