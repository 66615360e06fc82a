// Property page interfaces: the object names its pages, the page, and the frame's page site.
#pragma once

#ifdef _WIN32
#include <dshow.h>
#include <ocidl.h>
#include <olectl.h>
#include <tscom/com.h>
#else  // _WIN32

#include <tscom/unknown.h>

#include "tsdshow/automation.h"

// Connects an object, its property pages and the frame that shows them. The object lists its page
// classes through GetPages; the frame creates a page, gives it a site with SetPageSite and the
// objects with SetObjects, then calls Activate and Show. Edits flow back through OnStatusChange,
// and the values reach the objects when the frame calls Apply. Teardown runs in reverse:
// Deactivate, SetObjects with count 0, then a null site, which breaks the reference cycle between
// page and site.
DEFINE_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00,
            0x34, 0x1D, 0x07);
DEFINE_GUID(IID_IPropertyPageSite, 0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34,
            0x1D, 0x07);
DEFINE_GUID(IID_IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
            0x07);

// pElems is task memory the caller frees with CoTaskMemFree.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};
// Four bytes of padding after cElems align the 8-byte pointer.
static_assert(sizeof(CAUUID) == 16);

// The strings are task memory the caller frees with CoTaskMemFree.
struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

typedef const RECT* LPCRECT;
typedef RECT* LPRECT;

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
typedef MSG* LPMSG;

// IPropertyPageSite::OnStatusChange flags.
#define PROPPAGESTATUS_DIRTY 0x1
// Bits that may arrive together: dirty and validate make 0x3, so test with a mask rather than for
// equality.
#define PROPPAGESTATUS_VALIDATE 0x2
#define PROPPAGESTATUS_CLEAN 0x4

struct ISpecifyPropertyPages : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) = 0;

  protected:
    ~ISpecifyPropertyPages() = default;
};

struct IPropertyPageSite : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD dwFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pLocaleID) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) = 0;
    // S_OK means the message was consumed, S_FALSE that it was not and the caller should go on
    // processing it.
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;

  protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* pPageSite) = 0;
    // pRect is in the client coordinates of hWndParent.
    virtual HRESULT STDMETHODCALLTYPE Activate(HWND hWndParent, LPCRECT pRect, BOOL bModal) = 0;
    virtual HRESULT STDMETHODCALLTYPE Deactivate() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* pPageInfo) = 0;
    // The array belongs to the caller, so a page must AddRef the objects it keeps and release the
    // previous ones.
    virtual HRESULT STDMETHODCALLTYPE SetObjects(ULONG cObjects, IUnknown** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE Show(UINT nCmdShow) = 0;
    virtual HRESULT STDMETHODCALLTYPE Move(LPCRECT pRect) = 0;
    // S_OK for dirty, S_FALSE for clean; SUCCEEDED can't tell them apart.
    virtual HRESULT STDMETHODCALLTYPE IsPageDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Apply() = 0;
    virtual HRESULT STDMETHODCALLTYPE Help(LPCOLESTR pszHelpDir) = 0;
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* pMsg) = 0;

  protected:
    ~IPropertyPage() = default;
};

#endif  // _WIN32
