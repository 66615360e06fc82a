// CBasePropertyPage: IPropertyPage over a dialog resource.
#include "tsbase/base_property_page.h"

#include <cstring>
#include <memory>

namespace {

// Measures a dialog resource by creating it without a page behind it.
INT_PTR CALLBACK MeasureProc(HWND, UINT, WPARAM, LPARAM) {
    // FALSE for WM_INITDIALOG keeps the dialog manager from moving the keyboard focus to the
    // probe; for other messages it means default handling.
    return FALSE;
}

// Creates the dialog of resource id of the module. On Windows the module's dialog tables are
// turned into an in-memory template; on Linux the dialog model reads them directly.
HWND CreatePageDialog(HINSTANCE module, int id, HWND parent, DLGPROC proc, LPARAM param) {
#ifdef _WIN32
    const TsDialogResource* dialog = TsFindDialogResource(module, MAKEINTRESOURCEW(id));
    if (!dialog) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    // Without a parent (measuring) the page is made a hidden pop-up: a child window needs one.
    TsDialogResource shape = *dialog;
    // CreateDialogIndirectParamW fails for a WS_CHILD dialog with no parent, so the copy swaps
    // that style for WS_POPUP. WS_VISIBLE goes too, so measuring never flashes a window. The
    // resource itself is left unchanged because shape is a copy.
    if (!parent) shape.style = (shape.style & ~DWORD(WS_CHILD | WS_VISIBLE)) | WS_POPUP;
    std::unique_ptr<BYTE[]> dialogTemplate(TsBuildDialogTemplate(shape));
    if (!dialogTemplate) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return CreateDialogIndirectParamW(
        module, reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.get()), parent, proc, param);
#else
    return CreateDialogParamW(module, MAKEINTRESOURCEW(id), parent, proc, param);
#endif
}

// The title string id of the module into title (empty when there is none).
void LoadPageTitle(HINSTANCE module, int id, WCHAR (&title)[256]) {
#ifdef _WIN32
    const WCHAR* text = TsFindStringResource(module, UINT(id));
    // Titles longer than 255 characters are cut; the result is terminated either way.
    StringCchCopyW(title, 256, text ? text : WSTR(""));
#else
    if (LoadStringW(module, UINT(id), title, 256) == 0) title[0] = 0;
#endif
}

// Returns a copy that the receiver frees with CoTaskMemFree, or null when memory runs out. Null
// text gives an empty string: lstrlenW counts null as 0, so n is 1 and only the terminator is
// stored.
LPOLESTR CopyToTaskMemory(LPCWSTR text) {
    int n = lstrlenW(text) + 1;
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(size_t(n) * sizeof(WCHAR)));
    if (!copy) return nullptr;
    if (text) {
        std::memcpy(copy, text, size_t(n) * sizeof(WCHAR));
    } else {
        copy[0] = 0;
    }
    return copy;
}

}  // namespace

CBasePropertyPage::CBasePropertyPage(LPCTSTR pName, LPUNKNOWN pUnk, int DialogId, int TitleId)
    : CUnknown(pName, pUnk),
      m_hwnd(nullptr),
      m_Dlg(nullptr),
      m_pPageSite(nullptr),
      m_bDirty(FALSE),
      m_bObjectSet(FALSE),
      m_bActive(FALSE),
      m_TitleId(TitleId),
      m_DialogId(DialogId) {}

// A page may be destroyed while still active, so the window goes first. Messages sent during
// DestroyWindow still reach DialogProc, but by now the derived part is gone and the base
// OnReceiveMessage answers them.
CBasePropertyPage::~CBasePropertyPage() {
    if (m_hwnd) DestroyWindow(m_hwnd);
    if (m_pPageSite) m_pPageSite->Release();
}

HINSTANCE CBasePropertyPage::ResourceModule() {
    // The address of a function compiled into this code identifies the module that holds it, so
    // the dialog and title are looked up there and not in the host executable.
    return TsModuleFromAddress(reinterpret_cast<const void*>(&MeasureProc));
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) {
    return FALSE;
}

// Links the window to its page. WM_INITDIALOG brings the page pointer that Activate passed as the
// creation parameter, and DWLP_USER keeps it for later messages. Messages such as WM_SETFONT can
// arrive before WM_INITDIALOG; the slot is still zero then, and they get default handling.
INT_PTR CALLBACK CBasePropertyPage::DialogProc(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    CBasePropertyPage* page = nullptr;
    if (uMsg == WM_INITDIALOG) {
        SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
        page = reinterpret_cast<CBasePropertyPage*>(lParam);
        if (!page) return TRUE;
        // Set here because OnReceiveMessage runs for WM_INITDIALOG before CreatePageDialog has
        // returned, when m_hwnd is still null.
        page->m_Dlg = hwnd;
    } else {
        page = reinterpret_cast<CBasePropertyPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        if (!page) return FALSE;
    }
    return page->OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// The site must alternate between set and cleared: a second site without a null call between them
// is refused, and so is clearing when none is held. The page owns one reference while m_pPageSite
// is not null.
HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* pPageSite) {
    if (pPageSite) {
        if (m_pPageSite) return E_UNEXPECTED;
        m_pPageSite = pPageSite;
        m_pPageSite->AddRef();
    } else {
        if (!m_pPageSite) return E_UNEXPECTED;
        m_pPageSite->Release();
        m_pPageSite = nullptr;
    }
    return S_OK;
}

HRESULT CBasePropertyPage::Activate(HWND hwndParent, LPCRECT prect, BOOL) {
    if (!prect) return E_POINTER;
    // An object must have been given through SetObjects first, and an active page must be
    // deactivated before it is activated again.
    if (!m_bObjectSet || m_hwnd) return E_UNEXPECTED;
    m_hwnd = CreatePageDialog(ResourceModule(), m_DialogId, hwndParent,
                              &CBasePropertyPage::DialogProc, reinterpret_cast<LPARAM>(this));
    if (!m_hwnd) {
        // WM_INITDIALOG may already have stored a handle before creation failed.
        m_Dlg = nullptr;
        return GetLastError() == ERROR_RESOURCE_NAME_NOT_FOUND
                   ? HRESULT_FROM_WIN32(ERROR_RESOURCE_NAME_NOT_FOUND)
                   : E_OUTOFMEMORY;
    }
    // Runs while m_bActive is still FALSE, so control notifications raised by filling in the
    // dialog do not mark the page dirty through SetDirty.
    OnActivate();
    m_bActive = TRUE;
    Move(prect);
    return Show(SW_SHOWNORMAL);
}

HRESULT CBasePropertyPage::Deactivate() {
    if (!m_hwnd) return E_UNEXPECTED;
    // Cleared first, so that changes made to controls in OnDeactivate or during destruction are
    // not taken for edits. m_bDirty is kept, so a later Apply still delivers edits made before.
    m_bActive = FALSE;
    OnDeactivate();
    // OnDeactivate has run by now, so it could still read the controls.
    DestroyWindow(m_hwnd);
    m_hwnd = nullptr;
    m_Dlg = nullptr;
    return S_OK;
}

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* pPageInfo) {
    if (!pPageInfo) return E_POINTER;
    HINSTANCE module = ResourceModule();
    WCHAR title[256];
    LoadPageTitle(module, m_TitleId, title);
    LPOLESTR copy = CopyToTaskMemory(title);
    if (!copy) return E_OUTOFMEMORY;

    SIZE size = {0, 0};
    // Measures with a throwaway dialog, so the size is available before Activate. If the probe
    // cannot be created, the size stays 0 by 0 and the call still succeeds.
    HWND probe = CreatePageDialog(module, m_DialogId, nullptr, &MeasureProc, 0);
    if (probe) {
        RECT rc;
        // A window from left 10 to right 210 gives a width of 200.
        if (GetWindowRect(probe, &rc)) size = {rc.right - rc.left, rc.bottom - rc.top};
        DestroyWindow(probe);
    }
    pPageInfo->cb = sizeof(PROPPAGEINFO);
    // Ownership of the title passes to the caller here; nothing after the allocation returns
    // early, so it cannot leak.
    pPageInfo->pszTitle = copy;
    pPageInfo->size = size;
    pPageInfo->pszDocString = nullptr;
    pPageInfo->pszHelpFile = nullptr;
    pPageInfo->dwHelpContext = 0;
    return S_OK;
}

// Accepts exactly one object, or zero to disconnect; a larger count gives E_UNEXPECTED.
// m_bObjectSet is what Activate and Apply test.
HRESULT CBasePropertyPage::SetObjects(ULONG cObjects, LPUNKNOWN* ppUnk) {
    if (cObjects == 1) {
        if (!ppUnk || !*ppUnk) return E_POINTER;
        m_bObjectSet = TRUE;
        return OnConnect(*ppUnk);
    }
    if (cObjects == 0) {
        m_bObjectSet = FALSE;
        return OnDisconnect();
    }
    return E_UNEXPECTED;
}

HRESULT CBasePropertyPage::Show(UINT nCmdShow) {
    if (!m_hwnd) return E_UNEXPECTED;
    if (nCmdShow != SW_SHOW && nCmdShow != SW_SHOWNORMAL && nCmdShow != SW_HIDE) {
        return E_INVALIDARG;
    }
    ShowWindow(m_hwnd, int(nCmdShow));
    return S_OK;
}

HRESULT CBasePropertyPage::Move(LPCRECT prect) {
    if (!prect) return E_POINTER;
    if (!m_hwnd) return E_UNEXPECTED;
    // MoveWindow takes a width and height, so the rectangle's edges are subtracted: left 5, right
    // 105 becomes x 5, width 100.
    MoveWindow(m_hwnd, prect->left, prect->top, prect->right - prect->left,
               prect->bottom - prect->top, TRUE);
    return S_OK;
}

HRESULT CBasePropertyPage::Apply() {
    if (!m_bObjectSet || !m_pPageSite) return E_UNEXPECTED;
    if (!m_bDirty) return S_OK;
    HRESULT hr = OnApplyChanges();
    // A failed OnApplyChanges leaves the page dirty, so the next Apply tries again.
    if (SUCCEEDED(hr)) m_bDirty = FALSE;
    return hr;
}

// Called when the user has changed something. Ignored unless the page is active; the site, if
// there is one, is told so that it can update its own state.
void CBasePropertyPage::SetDirty() {
    if (!m_bActive) return;
    m_bDirty = TRUE;
    if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}
