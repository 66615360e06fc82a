// The headless property frame and its page site.
#include "tsdshow/property_frame.h"

#include <tscom/com_object.h>
#include <tscom/runtime.h>
#include <tscom/strings.h>

#include <new>
#include <vector>

// The frame's IPropertyPageSite. It outlives the frame when the page keeps a reference; it then
// reports nothing.
class TsPropertyFrame::Site final
    : public tscom::ComObject<tscom::Implements<IPropertyPageSite, IID_IPropertyPageSite>> {
  public:
    explicit Site(TsPropertyFrame* frame) : frame_(frame) {}

    // Flags pile up over several calls until a successful Apply clears them, while the counter
    // rises by one with each call.
    HRESULT STDMETHODCALLTYPE OnStatusChange(DWORD dwFlags) override {
        if (frame_) {
            frame_->statusFlags_ |= dwFlags;
            ++frame_->statusChanges_;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pLocaleID) override {
        if (!pLocaleID) return E_POINTER;
        *pLocaleID = 0x0409;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageContainer(IUnknown** ppUnk) override {
        if (ppUnk) *ppUnk = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    // Has to be called before the frame's memory goes, because frame_ is a plain pointer that
    // keeps nothing alive.
    void Detach() { frame_ = nullptr; }

  private:
    ~Site() override = default;
    TsPropertyFrame* frame_;
};

namespace {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;

bool IsEdit(HWND control) {
    // A class name longer than 15 characters arrives cut short, which still cannot equal the short
    // name compared here. The comparison ignores case.
    WCHAR name[16];
    return GetClassNameW(control, name, 16) > 0 && lstrcmpiW(name, WC_EDITW) == 0;
}

bool IsButton(HWND control) {
    WCHAR name[16];
    return GetClassNameW(control, name, 16) > 0 && lstrcmpiW(name, WC_BUTTONW) == 0;
}

}  // namespace

TsPropertyFrame::TsPropertyFrame()
    : frame_(CreateWindowExW(0, u"TsPropertyFrame", u"Properties", WS_VISIBLE, 0, 0, kFrameWidth,
                             kFrameHeight, nullptr, nullptr, nullptr, nullptr)),
      site_(new Site(this)) {}

// The order matters: the page gives up its window, then its objects, then the site, and only then
// is it released. The site is detached after that, since the page may report to it during these
// calls, and the parent window goes last.
TsPropertyFrame::~TsPropertyFrame() {
    if (page_) {
        if (active_) page_->Deactivate();
        if (connected_) page_->SetObjects(0, nullptr);
        page_->SetPageSite(nullptr);
        page_.Reset();
    }
    site_->Detach();
    site_->Release();
    if (frame_) DestroyWindow(frame_);
}

HRESULT TsPropertyFrame::CreatePage(REFCLSID clsidPage) {
    ComPtr<IPropertyPage> page;
    HRESULT hr = CoCreateInstance(clsidPage, nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                  page.AsVoidOut());
    if (FAILED(hr)) return hr;
    // AttachPage takes its own reference, so the local one may go when this method returns.
    return AttachPage(page.Get());
}

HRESULT TsPropertyFrame::AttachPage(IPropertyPage* pPage) {
    if (!pPage) return E_POINTER;
    // A frame holds one page for its whole life. page_ is set only after the page has accepted the
    // site, so a failed attach leaves the frame empty and another page can be tried.
    if (page_) return E_UNEXPECTED;
    HRESULT hr = pPage->SetPageSite(site_);
    if (FAILED(hr)) return hr;
    page_ = ComPtr<IPropertyPage>(pPage);
    return S_OK;
}

HRESULT TsPropertyFrame::SetObjects(ULONG cObjects, IUnknown** ppUnk) {
    if (!page_) return E_UNEXPECTED;
    HRESULT hr = page_->SetObjects(cObjects, ppUnk);
    // Remembers whether the destructor still has to call SetObjects(0, nullptr); a failed call
    // leaves the earlier answer in place.
    if (SUCCEEDED(hr)) connected_ = cObjects > 0;
    return hr;
}

HRESULT TsPropertyFrame::GetPageInfo(std::u16string* title, SIZE* size) {
    if (!page_) return E_UNEXPECTED;
    PROPPAGEINFO info{};
    info.cb = sizeof(info);
    HRESULT hr = page_->GetPageInfo(&info);
    if (FAILED(hr)) return hr;
    // The strings are task memory handed to the caller, so the title is copied before all three
    // are freed, whether or not a title was asked for.
    if (title) *title = info.pszTitle ? info.pszTitle : u"";
    if (size) *size = info.size;
    CoTaskMemFree(info.pszTitle);
    CoTaskMemFree(info.pszDocString);
    CoTaskMemFree(info.pszHelpFile);
    return S_OK;
}

HRESULT TsPropertyFrame::Activate() {
    if (!page_) return E_UNEXPECTED;
    if (active_) return S_OK;
    SIZE size{kFrameWidth, kFrameHeight};
    // The result is ignored on purpose of the default: on failure size is not written and the page
    // gets the full 640 by 480.
    GetPageInfo(nullptr, &size);
    const RECT rect{0, 0, size.cx, size.cy};
    HRESULT hr = page_->Activate(frame_, &rect, FALSE);
    if (FAILED(hr)) return hr;
    active_ = true;
    page_->Show(SW_SHOW);
    return S_OK;
}

HRESULT TsPropertyFrame::Deactivate() {
    if (!page_) return E_UNEXPECTED;
    if (!active_) return S_OK;
    HRESULT hr = page_->Deactivate();
    // If the page refuses, active_ stays true and the destructor tries once more.
    if (SUCCEEDED(hr)) active_ = false;
    return hr;
}

HRESULT TsPropertyFrame::Apply() {
    if (!page_) return E_UNEXPECTED;
    HRESULT hr = page_->Apply();
    if (SUCCEEDED(hr)) statusFlags_ = 0;
    return hr;
}

HRESULT TsPropertyFrame::IsPageDirty() {
    if (!page_) return E_UNEXPECTED;
    return page_->IsPageDirty();
}

HWND TsPropertyFrame::PageWindow() const {
    // The page creates its window as a child of the frame window, so the first child is taken as
    // the page.
    return active_ && frame_ ? GetWindow(frame_, GW_CHILD) : nullptr;
}

HRESULT TsPropertyFrame::Click(int id) {
    HWND page = PageWindow();
    if (!page) return E_UNEXPECTED;
    HWND control = GetDlgItem(page, id);
    if (!control) return E_INVALIDARG;
    SetFocus(control);
    // BM_CLICK is sent, not posted, so the page's handler has run by the time Click returns. Any
    // other control only gets the focus, and the result is still S_OK.
    if (IsButton(control)) SendMessageW(control, BM_CLICK, 0, 0);
    return S_OK;
}

HRESULT TsPropertyFrame::TypeText(int id, const WCHAR* text) {
    if (!text) return E_POINTER;
    HWND page = PageWindow();
    if (!page) return E_UNEXPECTED;
    HWND control = GetDlgItem(page, id);
    if (!control || !IsEdit(control)) return E_INVALIDARG;
    SetFocus(control);
    if (GetWindowLongPtrW(control, GWL_STYLE) & ES_READONLY) return E_ACCESSDENIED;
    // WM_SETTEXT does not apply the edit control's limit, so it is applied here: with a limit of
    // 5, "abcdefg" is entered as "abcde" and the page is then sent EN_MAXTEXT, as it would be for
    // real typing.
    const size_t limit = size_t(SendMessageW(control, EM_GETLIMITTEXT, 0, 0));
    std::u16string typed(text);
    const bool cut = typed.size() > limit;
    if (cut) typed.resize(limit);
    SendMessageW(control, EM_SETSEL, 0, -1);
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed.c_str()));
    if (cut)
        SendMessageW(page, WM_COMMAND, MAKEWPARAM(WORD(id), EN_MAXTEXT),
                     reinterpret_cast<LPARAM>(control));
    return S_OK;
}

std::u16string TsPropertyFrame::ControlText(int id) const {
    HWND page = PageWindow();
    HWND control = page ? GetDlgItem(page, id) : nullptr;
    if (!control) return {};
    // The extra element holds the terminator: a text of 3 characters needs 4, and an empty one
    // still gets a valid buffer of 1.
    std::vector<WCHAR> buffer(size_t(GetWindowTextLengthW(control)) + 1);
    GetWindowTextW(control, buffer.data(), int(buffer.size()));
    return std::u16string(buffer.data());
}
