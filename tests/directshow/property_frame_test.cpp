// The headless property frame driving a page written against the dialog model: the page's dirty
// state and apply, typing and clicks, and pages created by class and released with the frame.
#include <gtest/gtest.h>
#include <tsdshow/dshow.h>

#include <atomic>
#include <string>

#include "temp_registry.h"
#include "test_dialog_resources.h"

using namespace dialogtest;
using tstest::TempRegistry;

namespace {

// Takes a property page through its life in a TsPropertyFrame: attached, given its object,
// activated, typed into, applied and released. Text goes from the settings object into the edits
// on activation and back on Apply. In between, a WM_COMMAND reaches the page's dialog procedure,
// which marks the page dirty and tells the frame through the page site. SetObjects has to come
// before Activate, which reads the settings. The page and settings objects are never deleted by
// Release, so the tests can read their counts after the frame is gone.
DEFINE_GUID(CLSID_TestSettingsMissing, 0x5E2C1A13, 0x0B0B, 0x4C4C, 0x9D, 0x9D, 0x10, 0x20, 0x30,
            0x40, 0x50, 0x62);
DEFINE_GUID(IID_ITestSettings, 0x5E2C1A11, 0x0B0B, 0x4C4C, 0x9D, 0x9D, 0x10, 0x20, 0x30, 0x40, 0x50,
            0x60);

// The object a page edits: a URL and a path.
struct ITestSettings : public IUnknown {
    std::u16string url = u"http://127.0.0.1/", path = u"MJPEG.CGI";
    // Counts the times text was really stored; Apply on a page that is not dirty leaves it alone.
    int applied = 0;
};

class Settings final : public ITestSettings {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_ITestSettings) {
            *ppv = static_cast<ITestSettings*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts. The object belongs to the test's scope, and the count starts at 0, so 0 at the
    // end means every reference taken was given back.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    std::atomic<ULONG> refs{0};
};

// A page in the shape the toolkit's pages have: fills its edits on activation, becomes dirty
// on any command once ready, reads the edits back on apply.
class TestPage final : public IPropertyPage {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (riid == IID_IUnknown || riid == IID_IPropertyPage) {
            *ppv = static_cast<IPropertyPage*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }

    // The site is borrowed from the caller, so the page takes a reference of its own; a null site
    // drops the one held.
    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        site_ = ComPtr<IPropertyPageSite>(site);
        return S_OK;
    }
    // Creates the dialog, fills it and only then becomes ready. Setting an edit's text sends a
    // change command to the dialog, which would make the page dirty if ready_ were set any
    // earlier.
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        // The page pointer travels as the parameter of WM_INITDIALOG, which arrives before this
        // call returns.
        hwnd = CreateDialogParamW(kResources.Module(), MAKEINTRESOURCEW(102), parent, &Proc,
                                  reinterpret_cast<LPARAM>(this));
        if (!hwnd) return E_OUTOFMEMORY;
        MoveWindow(hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                   TRUE);
        // Limits what a user can type to 255 characters, which with the terminator fills the 256
        // that Apply reads.
        SendDlgItemMessageW(hwnd, kPathEdit, EM_LIMITTEXT, 255, 0);
        SetDlgItemTextW(hwnd, kUrlEdit, settings_->url.c_str());
        SetDlgItemTextW(hwnd, kPathEdit, settings_->path.c_str());
        ready_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        // Cleared before the window goes, so that commands sent during its destruction do not
        // count as edits.
        ready_ = false;
        DestroyWindow(hwnd);
        hwnd = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        WCHAR title[64];
        LoadStringW(kResources.Module(), 103, title, 64);
        // Two bytes for each UTF-16 unit and the terminator: the 20 characters of "IP Camera
        // Properties" take 42 bytes. The caller frees the memory.
        const size_t bytes = (size_t(lstrlenW(title)) + 1) * 2;
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        std::memcpy(info->pszTitle, title, bytes);
        // Turns dialog units into pixels for a font of 6 by 13 base units: 259 * 6 / 4 gives 388
        // and 123 * 13 / 8 gives 199, both rounded down.
        info->size = SIZE{259 * 6 / 4, 123 * 13 / 8};
        info->pszDocString = info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
        // Lets go of the old object first, so a count of 0 releases it and a failed query does not
        // leave it in use. Only the first object is looked at.
        settings_.Reset();
        if (count == 0) return S_OK;
        return objects[0]->QueryInterface(IID_ITestSettings, settings_.AsVoidOut());
    }
    HRESULT STDMETHODCALLTYPE Show(UINT cmd) override {
        ShowWindow(hwnd, int(cmd));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Move(LPCRECT) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsPageDirty() override { return dirty_ ? S_OK : S_FALSE; }
    HRESULT STDMETHODCALLTYPE Apply() override {
        // A clean page has nothing to store and still reports success.
        if (!dirty_) return S_OK;
        WCHAR text[1024];
        GetDlgItemTextW(hwnd, kUrlEdit, text, 1024);
        settings_->url = text;
        GetDlgItemTextW(hwnd, kPathEdit, text, 256);
        settings_->path = text;
        ++settings_->applied;
        dirty_ = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Help(LPCOLESTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*) override { return S_FALSE; }

    static INT_PTR Proc(HWND hwnd, UINT msg, WPARAM, LPARAM lParam) {
        if (msg == WM_INITDIALOG) {
            // Keeps the page with its window, as the procedure is static. Messages that come
            // before this one find a null pointer, hence the check below.
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            return TRUE;
        }
        auto* page = reinterpret_cast<TestPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        // Neither the control nor the notification code is looked at, so gaining the focus counts
        // as much as a change of text.
        if (msg == WM_COMMAND && page && page->ready_) {
            // Set before the site is told, so that a site asking IsPageDirty from within the call
            // gets the new state.
            page->dirty_ = true;
            if (page->site_) page->site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
            return TRUE;
        }
        // Commands that come too early are still taken as handled; other messages go on to the
        // default dialog handling.
        return msg == WM_COMMAND;
    }

    std::atomic<ULONG> refs{0};
    HWND hwnd = nullptr;

  private:
    ComPtr<IPropertyPageSite> site_;
    ComPtr<ITestSettings> settings_;
    bool ready_ = false;
    bool dirty_ = false;
};

class FrameTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(frame.AttachPage(&page), S_OK);
        IUnknown* objects[] = {&settings};
        ASSERT_EQ(frame.SetObjects(1, objects), S_OK);
    }
    // The order matters: the frame is declared last and so destroyed first, while the page and
    // settings it releases still exist.
    Settings settings;
    TestPage page;
    TsPropertyFrame frame;
};

TEST_F(FrameTest, FillingTheEditsOnActivationDoesNotMakeThePageDirty) {
    std::u16string title;
    SIZE size{};
    ASSERT_EQ(frame.GetPageInfo(&title, &size), S_OK);
    EXPECT_EQ(title, u"IP Camera Properties");
    EXPECT_EQ(frame.PageWindow(), nullptr);
    ASSERT_EQ(frame.Activate(), S_OK);
    EXPECT_EQ(frame.PageWindow(), page.hwnd);
    EXPECT_TRUE(IsWindowVisible(page.hwnd));
    EXPECT_EQ(frame.ControlText(kUrlEdit), u"http://127.0.0.1/");
    EXPECT_EQ(frame.ControlText(kPathEdit), u"MJPEG.CGI");
    EXPECT_FALSE(frame.ApplyEnabled());
    // The edits were filled, but before the page was ready, so those commands did not count.
    EXPECT_EQ(frame.IsPageDirty(), S_FALSE);
}

TEST_F(FrameTest, TypingMakesThePageDirtyAndApplyStoresTheText) {
    ASSERT_EQ(frame.Activate(), S_OK);
    ASSERT_EQ(frame.TypeText(kUrlEdit, u"http://127.0.0.1:9000/%41"), S_OK);
    EXPECT_TRUE(frame.ApplyEnabled());
    EXPECT_EQ(frame.StatusFlags(), DWORD(PROPPAGESTATUS_DIRTY));
    // One piece of typing may raise several commands, each reported to the site, so only a lower
    // bound is checked.
    EXPECT_GE(frame.StatusChangeCount(), 1u);
    ASSERT_EQ(frame.Apply(), S_OK);
    // The text is stored as typed, with the %41 left undecoded.
    EXPECT_EQ(settings.url, u"http://127.0.0.1:9000/%41");
    EXPECT_EQ(settings.path, u"MJPEG.CGI");
    EXPECT_EQ(settings.applied, 1);
    EXPECT_FALSE(frame.ApplyEnabled());
    ASSERT_EQ(frame.Deactivate(), S_OK);
    // Deactivate also clears the page's handle, and IsWindow is false for null.
    EXPECT_FALSE(IsWindow(page.hwnd));
}

TEST_F(FrameTest, ClickingIntoAnEditAloneMakesThePageDirty) {
    ASSERT_EQ(frame.Activate(), S_OK);
    ASSERT_EQ(frame.Click(kPathEdit), S_OK);
    EXPECT_TRUE(frame.ApplyEnabled());
    ASSERT_EQ(frame.Apply(), S_OK);
    // The text is the same as before, yet the count below shows that it was stored again.
    EXPECT_EQ(settings.path, u"MJPEG.CGI");
    EXPECT_EQ(settings.applied, 1);
}

TEST_F(FrameTest, TypingIsCutAtTheEditLimit) {
    ASSERT_EQ(frame.Activate(), S_OK);
    const std::u16string longPath(300, u'p');
    ASSERT_EQ(frame.TypeText(kPathEdit, longPath.c_str()), S_OK);
    // Of the 300 characters typed, the first 255 stay.
    EXPECT_EQ(frame.ControlText(kPathEdit), std::u16string(255, u'p'));
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(settings.path.size(), 255u);
}

TEST_F(FrameTest, UserActionsNeedAnActivePageAndAnEdit) {
    // The error tells the cases apart: E_UNEXPECTED for a call at the wrong time, E_INVALIDARG
    // below for a control that cannot be typed into.
    EXPECT_EQ(frame.TypeText(kUrlEdit, u"x"), E_UNEXPECTED);
    EXPECT_EQ(frame.Click(kUrlEdit), E_UNEXPECTED);
    ASSERT_EQ(frame.Activate(), S_OK);
    EXPECT_EQ(frame.TypeText(kCheck, u"x"), E_INVALIDARG);
    EXPECT_EQ(frame.TypeText(4242, u"x"), E_INVALIDARG);
    // A second page cannot be attached to the same frame.
    TestPage other;
    EXPECT_EQ(frame.AttachPage(&other), E_UNEXPECTED);
}

DEFINE_GUID(CLSID_TestPage, 0x5E2C1A12, 0x0B0B, 0x4C4C, 0x9D, 0x9D, 0x10, 0x20, 0x30, 0x40, 0x50,
            0x61);
// Global, because the function registered for its class captures nothing and stays registered
// after the test.
TestPage g_classPage;

TEST(PropertyFrame, CreatesThePageByItsClass) {
    // Hands out the one global page each time, with the reference that QueryInterface adds.
    TsRegisterBuiltinClass(CLSID_TestPage, [](IUnknown*, REFIID riid, void** ppv) {
        return g_classPage.QueryInterface(riid, ppv);
    });
    TempRegistry registry;  // the unknown class is looked up there
    Settings settings;
    {
        // The inner scope ends the frame's life before the count is checked.
        TsPropertyFrame frame;
        EXPECT_EQ(frame.CreatePage(CLSID_TestSettingsMissing), REGDB_E_CLASSNOTREG);
        ASSERT_EQ(frame.CreatePage(CLSID_TestPage), S_OK);
        EXPECT_EQ(frame.Page(), static_cast<IPropertyPage*>(&g_classPage));
        IUnknown* objects[] = {&settings};
        ASSERT_EQ(frame.SetObjects(1, objects), S_OK);
        ASSERT_EQ(frame.Activate(), S_OK);
        // Commands before the page is ready (while it fills its edits) did not count.
        EXPECT_FALSE(frame.ApplyEnabled());
        ASSERT_EQ(frame.TypeText(kPathEdit, u"video.cgi"), S_OK);
        ASSERT_EQ(frame.Apply(), S_OK);
        EXPECT_EQ(settings.path, u"video.cgi");
    }
    EXPECT_EQ(g_classPage.refs.load(), 0u);
}

TEST(PropertyFrame, ReleasesThePageAndItsObjectsWhenDestroyed) {
    Settings settings;
    TestPage page;
    {
        TsPropertyFrame frame;
        ASSERT_EQ(frame.AttachPage(&page), S_OK);
        IUnknown* objects[] = {&settings};
        ASSERT_EQ(frame.SetObjects(1, objects), S_OK);
        ASSERT_EQ(frame.Activate(), S_OK);
        // Shows that the frame did hold references, so that the zeros below mean something.
        EXPECT_GT(page.refs.load(), 0u);
        EXPECT_GT(settings.refs.load(), 0u);
    }
    EXPECT_EQ(page.refs.load(), 0u);
    EXPECT_EQ(settings.refs.load(), 0u);
    // Deactivate was not called here: destroying the frame must take the page's window down as
    // well.
    EXPECT_FALSE(IsWindow(page.hwnd));
}

}  // namespace
