// A property frame without a screen: hosts one property page for a host program or a test, and
// plays the user's part (typing into a control, clicking one).
#pragma once

#ifdef _WIN32
// Windows hosts show pages with OleCreatePropertyFrame.
#include "tsdshow/property_pages.h"
#else  // _WIN32

#include <tscom/unknown.h>

#include <string>

#include "tsdshow/dialog.h"
#include "tsdshow/property_pages.h"

// Owns a frame window and the page it hosts, and is the page's IPropertyPageSite. It records
// what the page reports to its site, as a real frame does to enable its Apply button.
// Single-threaded: every call on the thread that created the frame.
class TsPropertyFrame {
  public:
    TsPropertyFrame();
    // Deactivates an active page, disconnects its objects, drops the site and releases it.
    ~TsPropertyFrame();
    TsPropertyFrame(const TsPropertyFrame&) = delete;
    TsPropertyFrame& operator=(const TsPropertyFrame&) = delete;

    // Creates the page (CoCreateInstance, IPropertyPage) and hands it this frame's site.
    HRESULT CreatePage(REFCLSID clsidPage);
    // Hosts a page created elsewhere (adds a reference) and hands it this frame's site.
    HRESULT AttachPage(IPropertyPage* pPage);
    // IPropertyPage::SetObjects; count 0 disconnects.
    HRESULT SetObjects(ULONG cObjects, IUnknown** ppUnk);
    // Reads the page's title and size (IPropertyPage::GetPageInfo).
    HRESULT GetPageInfo(std::u16string* title, SIZE* size);
    // Activates the page in the frame window, shows it.
    HRESULT Activate();
    HRESULT Deactivate();
    // IPropertyPage::Apply; on success the frame's Apply button state is cleared.
    HRESULT Apply();
    HRESULT IsPageDirty();

    // The user clicks into control id: focus moves there (EN_KILLFOCUS to the edit losing it,
    // EN_SETFOCUS to this one); a button is then clicked (BN_CLICKED, check boxes toggle).
    HRESULT Click(int id);
    // The user clicks into edit id, selects all and types text: the edit's limit (EM_LIMITTEXT)
    // cuts what does not fit and reports EN_MAXTEXT; the new text reports EN_CHANGE.
    // E_INVALIDARG for a control that is not an edit, E_UNEXPECTED without an active page.
    HRESULT TypeText(int id, const WCHAR* text);
    // Text of a control of the active page (empty when there is none).
    std::u16string ControlText(int id) const;

    HWND FrameWindow() const { return frame_; }
    // The page's dialog (the frame window's first child), null while no page is active.
    HWND PageWindow() const;
    IPropertyPage* Page() const { return page_.Get(); }

    // Flags of every IPropertyPageSite::OnStatusChange since the last successful Apply, and how
    // many calls there were in all.
    DWORD StatusFlags() const { return statusFlags_; }
    UINT StatusChangeCount() const { return statusChanges_; }
    // Whether a real frame would enable Apply: the page reported itself dirty since the last
    // successful Apply.
    bool ApplyEnabled() const { return (statusFlags_ & PROPPAGESTATUS_DIRTY) != 0; }

  private:
    class Site;
    friend class Site;

    HWND frame_ = nullptr;
    Site* site_ = nullptr;  // counted: one reference held by the frame
    ComPtr<IPropertyPage> page_;
    bool active_ = false;
    bool connected_ = false;
    DWORD statusFlags_ = 0;
    UINT statusChanges_ = 0;
};

#endif  // _WIN32
