// CipCamProperties: the camera filter's "IP Camera" property page (the filter URL).
#pragma once

#include <tessaro/mjpg_filter.h>
#include <tscom/unknown.h>

#include "ip_cam_page.h"

// Its dialog has no controls: the page shows nothing, reads an empty text back and never
// becomes dirty.
class CipCamProperties : public CipCamPage {
  public:
    // Creation function of the module's factory template.
    static CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr);
    ~CipCamProperties() override;

    HRESULT OnConnect(IUnknown* pUnknown) override;
    HRESULT OnDisconnect() override;
    HRESULT OnActivate() override;
    HRESULT OnDeactivate() override;
    HRESULT OnApplyChanges() override;

  private:
    explicit CipCamProperties(LPUNKNOWN pUnk);

    WCHAR m_szUrl[TS_CAMERA_URL_CAPACITY] = {};
    ComPtr<IMJpgFilter> m_pFilter;  // between OnConnect and OnDisconnect
};
