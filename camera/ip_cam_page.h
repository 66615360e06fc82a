// CipCamPage: what the camera module's two property pages share, the page ready flag and the
// command handling that marks a page dirty.
#pragma once

#include <tsbase/streams.h>

// Single-threaded: the frame's user-interface thread.
class CipCamPage : public CBasePropertyPage {
  public:
    CipCamPage(LPUNKNOWN pUnk, int DialogId, int TitleId);

    // Every WM_COMMAND while the page is ready marks it dirty and tells the site (so focus
    // changes count as well as typing); while not ready, commands are swallowed. Other
    // messages go to the base class.
    INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) override;

  protected:
    // TRUE from the end of OnActivate to OnDeactivate, so filling the controls does not count.
    BOOL m_bPageReady = FALSE;
};
