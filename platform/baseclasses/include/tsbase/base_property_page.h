// CBasePropertyPage: IPropertyPage over a dialog resource, with hooks for the derived page.
#pragma once

#include <tsdshow/dshow.h>

#include "tsbase/unknown.h"

// The page's dialog comes from the resource tables of the module that links the base classes
// (TsModuleResources). The derived page supplies the hooks:
//   OnConnect(object)    SetObjects with one object
//   OnDisconnect         SetObjects with none
//   OnActivate           the dialog exists (Activate)
//   OnDeactivate         the dialog is about to go (Deactivate)
//   OnApplyChanges       Apply while the page is dirty; success clears the dirty flag
//   OnReceiveMessage     every message to the dialog, from WM_INITDIALOG on
// Single-threaded: every call on the thread of the frame that hosts the page.
class CBasePropertyPage : public IPropertyPage, public CUnknown {
  public:
    // DialogId and TitleId: the dialog resource and the string resource of the title.
    CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId);
    ~CBasePropertyPage() override;

    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
    virtual HRESULT OnDisconnect() { return S_OK; }
    virtual HRESULT OnActivate() { return S_OK; }
    virtual HRESULT OnDeactivate() { return S_OK; }
    virtual HRESULT OnApplyChanges() { return S_OK; }
    // TRUE when the message was handled; FALSE here.
    virtual INT_PTR OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    // IPropertyPage
    // Null drops the site; E_UNEXPECTED when setting a second site or dropping none.
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) override;
    // E_UNEXPECTED without objects or when already active.
    HRESULT STDMETHODCALLTYPE Activate(HWND hwndParent, LPCRECT prect, BOOL fModal) override;
    HRESULT STDMETHODCALLTYPE Deactivate() override;
    // Title from the string resource, size of the dialog in pixels.
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) override;
    // One object connects (OnConnect), none disconnects (OnDisconnect); more are E_UNEXPECTED.
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) override;
    HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) override;
    HRESULT STDMETHODCALLTYPE Move(LPCRECT prect) override;
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override;
    HRESULT STDMETHODCALLTYPE Help(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG) override { return E_NOTIMPL; }

    // The module whose resource tables hold the page's dialog and strings.
    static HINSTANCE ResourceModule();

  protected:
    // Marks the page dirty and tells the site, so the frame enables Apply. Has an effect only
    // while the page is active: from the end of Activate (so that OnActivate filling the
    // controls does not count) to the start of Deactivate.
    void SetDirty();
    BOOL IsActive() const { return m_bActive; }

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam);

    HWND m_hwnd;                     // the page's dialog while active
    HWND m_Dlg;                      // the same, set from WM_INITDIALOG on
    IPropertyPageSite* m_pPageSite;  // counted
    BOOL m_bDirty;
    BOOL m_bObjectSet;  // SetObjects gave an object
    BOOL m_bActive;     // between OnActivate's return and Deactivate

  private:
    int m_TitleId;
    int m_DialogId;
};
