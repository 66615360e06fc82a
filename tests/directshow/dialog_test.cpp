// The dialog model (resources, controls, notifications, window data) and the headless property
// frame driving a page written against it.
#include <gtest/gtest.h>
#include <tsdshow/dshow.h>

#include <atomic>
#include <string>
#include <vector>

#include "temp_registry.h"

using tstest::TempRegistry;

namespace {

constexpr int kUrlEdit = 1003;
constexpr int kPathEdit = 1004;
constexpr int kCheck = 1005;

const TsDialogControl kControls[] = {
    {IDC_STATIC, WC_STATICW, u"Cam base URL:", 11, 16, 50, 8, WS_VISIBLE | WS_GROUP | SS_LEFT},
    {kUrlEdit, WC_EDITW, nullptr, 65, 13, 178, 14,
     WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {IDC_STATIC, WC_STATICW, u"Stream:", 35, 31, 26, 8, WS_VISIBLE | WS_GROUP | SS_LEFT},
    {kPathEdit, WC_EDITW, u"initial", 65, 31, 178, 14,
     WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {kCheck, WC_BUTTONW, u"Alternate", 65, 50, 60, 10, WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX},
};
const TsDialogResource kDialogs[] = {
    {102, 0, 0, 259, 123, WS_CHILD | DS_SETFONT | DS_FIXEDSYS, nullptr, u"MS Shell Dlg", 8, 400, 5,
     kControls},
    {104, 0, 0, 301, 127, WS_CHILD | DS_SETFONT | DS_FIXEDSYS, nullptr, u"MS Shell Dlg", 8, 400, 0,
     nullptr},
};
const TsStringResource kStrings[] = {{103, 1033, u"IP Camera Properties"}};
const TsModuleResources kResources(kDialogs, 2, kStrings, 1);

// What a dialog procedure was told.
struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};
std::vector<Message> g_messages;

INT_PTR RecordingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    g_messages.push_back({msg, wParam, lParam});
    if (msg == WM_INITDIALOG) SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    return msg == WM_COMMAND ? TRUE : FALSE;
}

std::vector<WORD> CommandCodes(int id) {
    std::vector<WORD> codes;
    for (const Message& m : g_messages) {
        if (m.msg == WM_COMMAND && LOWORD(m.wParam) == id) codes.push_back(HIWORD(m.wParam));
    }
    return codes;
}

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_messages.clear();
        parent = CreateWindowExW(0, u"Host", u"host", WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr,
                                 nullptr, nullptr);
        dialog = CreateDialogParamW(kResources.Module(), MAKEINTRESOURCEW(102), parent,
                                    &RecordingProc, 0x1234);
        ASSERT_TRUE(dialog);
    }
    void TearDown() override {
        if (IsWindow(dialog)) DestroyWindow(dialog);
        DestroyWindow(parent);
    }
    HWND parent = nullptr;
    HWND dialog = nullptr;
};

TEST_F(DialogTest, CreationBuildsTheControlsAndInitialisesTheProcedure) {
    ASSERT_FALSE(g_messages.empty());
    EXPECT_EQ(g_messages[0].msg, UINT(WM_INITDIALOG));
    EXPECT_EQ(g_messages[0].lParam, 0x1234);
    EXPECT_EQ(reinterpret_cast<HWND>(g_messages[0].wParam), GetDlgItem(dialog, kUrlEdit));
    EXPECT_EQ(GetWindowLongPtrW(dialog, DWLP_USER), 0x1234);
    EXPECT_EQ(GetParent(dialog), parent);
    EXPECT_EQ(GetWindow(parent, GW_CHILD), dialog);

    HWND edit = GetDlgItem(dialog, kPathEdit);
    ASSERT_TRUE(edit);
    EXPECT_EQ(GetDlgCtrlID(edit), kPathEdit);
    WCHAR name[16];
    GetClassNameW(edit, name, 16);
    EXPECT_EQ(std::u16string(name), u"Edit");
    WCHAR text[32];
    EXPECT_EQ(GetDlgItemTextW(dialog, kPathEdit, text, 32), 7u);
    EXPECT_EQ(std::u16string(text), u"initial");
    EXPECT_EQ(GetDlgItem(dialog, 9999), nullptr);

    // 259 x 123 dialog units at 6 x 13 base units.
    RECT rc;
    ASSERT_TRUE(GetWindowRect(dialog, &rc));
    EXPECT_EQ(rc.right - rc.left, 259 * 6 / 4);
    EXPECT_EQ(rc.bottom - rc.top, 123 * 13 / 8);
    RECT units{0, 0, 4, 8};
    ASSERT_TRUE(MapDialogRect(dialog, &units));
    EXPECT_EQ(units.right, 6);
    EXPECT_EQ(units.bottom, 13);
}

TEST_F(DialogTest, MissingResourcesAndHandlesFail) {
    EXPECT_EQ(
        CreateDialogParamW(kResources.Module(), MAKEINTRESOURCEW(999), parent, &RecordingProc, 0),
        nullptr);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_RESOURCE_NAME_NOT_FOUND));
    // Another module's handle does not see these resources.
    int local = 0;
    HMODULE other = TsModuleFromAddress(reinterpret_cast<const void*>(&SetDlgItemTextW));
    ASSERT_NE(other, kResources.Module());
    (void)local;
    EXPECT_EQ(CreateDialogParamW(other, MAKEINTRESOURCEW(102), parent, &RecordingProc, 0), nullptr);
    // A null module searches all.
    HWND any = CreateDialogParamW(nullptr, MAKEINTRESOURCEW(104), parent, &RecordingProc, 0);
    EXPECT_TRUE(any);
    DestroyWindow(any);
    EXPECT_FALSE(IsWindow(any));
    EXPECT_FALSE(SetDlgItemTextW(any, kUrlEdit, u"x"));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(DialogTest, SettingEditTextNotifiesTheDialogWithItsId) {
    g_messages.clear();
    const std::u16string url = u"http://127.0.0.1:8080/a%20b?x=%41";
    ASSERT_TRUE(SetDlgItemTextW(dialog, kUrlEdit, url.c_str()));
    EXPECT_EQ(CommandCodes(kUrlEdit), (std::vector<WORD>{EN_CHANGE}));
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(reinterpret_cast<HWND>(g_messages[0].lParam), GetDlgItem(dialog, kUrlEdit));
    // Text comes back exactly, percent signs and all; a short buffer truncates and terminates.
    WCHAR buffer[64];
    EXPECT_EQ(GetDlgItemTextW(dialog, kUrlEdit, buffer, 64), UINT(url.size()));
    EXPECT_EQ(std::u16string(buffer), url);
    EXPECT_EQ(GetDlgItemTextW(dialog, kUrlEdit, buffer, 5), 4u);
    EXPECT_EQ(std::u16string(buffer), u"http");
    // Statics do not notify; a missing control reads as empty.
    g_messages.clear();
    buffer[0] = u'x';
    EXPECT_EQ(GetDlgItemTextW(dialog, 4242, buffer, 64), 0u);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_TRUE(g_messages.empty());
}

TEST_F(DialogTest, TextLimitAppliesToTypingOnly) {
    EXPECT_EQ(SendDlgItemMessageW(dialog, kPathEdit, EM_GETLIMITTEXT, 0, 0), TS_EDIT_DEFAULT_LIMIT);
    SendDlgItemMessageW(dialog, kPathEdit, EM_LIMITTEXT, 5, 0);
    EXPECT_EQ(SendDlgItemMessageW(dialog, kPathEdit, EM_GETLIMITTEXT, 0, 0), 5);
    SetDlgItemTextW(dialog, kPathEdit, u"longer than five");
    EXPECT_EQ(GetWindowTextLengthW(GetDlgItem(dialog, kPathEdit)), 16);
    SendDlgItemMessageW(dialog, kPathEdit, EM_LIMITTEXT, 0, 0);
    EXPECT_EQ(SendDlgItemMessageW(dialog, kPathEdit, EM_GETLIMITTEXT, 0, 0), 0x7FFFFFFE);
}

TEST_F(DialogTest, FocusMovesNotifyBothEdits) {
    g_messages.clear();
    SetFocus(GetDlgItem(dialog, kUrlEdit));
    SetFocus(GetDlgItem(dialog, kPathEdit));
    EXPECT_EQ(CommandCodes(kUrlEdit), (std::vector<WORD>{EN_SETFOCUS, EN_KILLFOCUS}));
    EXPECT_EQ(CommandCodes(kPathEdit), (std::vector<WORD>{EN_SETFOCUS}));
    EXPECT_EQ(GetFocus(), GetDlgItem(dialog, kPathEdit));
    DestroyWindow(dialog);
    EXPECT_EQ(GetFocus(), nullptr);
}

TEST_F(DialogTest, NumbersAndCheckBoxes) {
    ASSERT_TRUE(SetDlgItemInt(dialog, kPathEdit, UINT(-42), TRUE));
    BOOL ok = FALSE;
    EXPECT_EQ(int(GetDlgItemInt(dialog, kPathEdit, &ok, TRUE)), -42);
    EXPECT_TRUE(ok);
    GetDlgItemInt(dialog, kPathEdit, &ok, FALSE);
    EXPECT_FALSE(ok);
    SetDlgItemTextW(dialog, kPathEdit, u"12x");
    GetDlgItemInt(dialog, kPathEdit, &ok, TRUE);
    EXPECT_FALSE(ok);

    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheck), UINT(BST_UNCHECKED));
    g_messages.clear();
    SendDlgItemMessageW(dialog, kCheck, BM_CLICK, 0, 0);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheck), UINT(BST_CHECKED));
    EXPECT_EQ(CommandCodes(kCheck), (std::vector<WORD>{BN_CLICKED}));
    CheckDlgButton(dialog, kCheck, BST_UNCHECKED);
    EXPECT_EQ(IsDlgButtonChecked(dialog, kCheck), UINT(BST_UNCHECKED));
}

TEST_F(DialogTest, DestroyingSendsDestroyThenInvalidatesEveryHandle) {
    HWND edit = GetDlgItem(dialog, kUrlEdit);
    g_messages.clear();
    ASSERT_TRUE(DestroyWindow(dialog));
    ASSERT_EQ(g_messages.size(), 2u);
    EXPECT_EQ(g_messages[0].msg, UINT(WM_DESTROY));
    EXPECT_EQ(g_messages[1].msg, UINT(WM_NCDESTROY));
    EXPECT_FALSE(IsWindow(dialog));
    EXPECT_FALSE(IsWindow(edit));
    EXPECT_EQ(GetWindow(parent, GW_CHILD), nullptr);
}

// A destroyed window's handle never names a window made later, even one the allocator placed
// at the old window's address: every call on it fails, destroying it again included.
TEST_F(DialogTest, StaleHandleNeverNamesANewerWindow) {
    HWND old = CreateWindowExW(0, WC_EDITW, u"old", WS_VISIBLE, 0, 0, 10, 10, dialog, nullptr,
                               nullptr, nullptr);
    ASSERT_TRUE(old);
    ASSERT_TRUE(DestroyWindow(old));
    SetLastError(0);
    EXPECT_FALSE(DestroyWindow(old));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_WINDOW_HANDLE));
    std::vector<HWND> newer;
    for (int i = 0; i < 64; ++i) {
        HWND h = CreateWindowExW(0, WC_EDITW, u"new", WS_VISIBLE, 0, 0, 10, 10, dialog, nullptr,
                                 nullptr, nullptr);
        ASSERT_TRUE(h);
        EXPECT_NE(h, old);
        newer.push_back(h);
    }
    EXPECT_FALSE(IsWindow(old));
    EXPECT_FALSE(SetWindowTextW(old, u"through the stale handle"));
    EXPECT_EQ(SetWindowLongPtrW(old, GWLP_USERDATA, 7), 0);
    EXPECT_EQ(SetFocus(old), nullptr);
    WCHAR text[32];
    for (HWND h : newer) {
        GetWindowTextW(h, text, 32);
        EXPECT_EQ(std::u16string(text), u"new");
        EXPECT_EQ(GetWindowLongPtrW(h, GWLP_USERDATA), 0);
        EXPECT_TRUE(DestroyWindow(h));
    }
}

TEST(StringResources, LoadStringCopiesOrPoints) {
    WCHAR buffer[64];
    EXPECT_EQ(LoadStringW(kResources.Module(), 103, buffer, 64), 20);
    EXPECT_EQ(std::u16string(buffer), u"IP Camera Properties");
    EXPECT_EQ(LoadStringW(kResources.Module(), 103, buffer, 3), 2);
    EXPECT_EQ(std::u16string(buffer), u"IP");
    const WCHAR* direct = nullptr;
    EXPECT_EQ(LoadStringW(kResources.Module(), 103, reinterpret_cast<LPWSTR>(&direct), 0), 20);
    EXPECT_EQ(std::u16string(direct), u"IP Camera Properties");
    EXPECT_EQ(LoadStringW(kResources.Module(), 999, buffer, 64), 0);
    EXPECT_EQ(buffer[0], u'\0');
}

// ---- The frame ----------------------------------------------------------------------------

DEFINE_GUID(CLSID_TestSettingsMissing, 0x5E2C1A13, 0x0B0B, 0x4C4C, 0x9D, 0x9D, 0x10, 0x20, 0x30,
            0x40, 0x50, 0x62);
DEFINE_GUID(IID_ITestSettings, 0x5E2C1A11, 0x0B0B, 0x4C4C, 0x9D, 0x9D, 0x10, 0x20, 0x30, 0x40, 0x50,
            0x60);

// The object a page edits: a URL and a path.
struct ITestSettings : public IUnknown {
    std::u16string url = u"http://127.0.0.1/", path = u"MJPEG.CGI";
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

    HRESULT STDMETHODCALLTYPE SetPageSite(IPropertyPageSite* site) override {
        site_ = ComPtr<IPropertyPageSite>(site);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Activate(HWND parent, LPCRECT rect, BOOL) override {
        hwnd = CreateDialogParamW(kResources.Module(), MAKEINTRESOURCEW(102), parent, &Proc,
                                  reinterpret_cast<LPARAM>(this));
        if (!hwnd) return E_OUTOFMEMORY;
        MoveWindow(hwnd, rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top,
                   TRUE);
        SendDlgItemMessageW(hwnd, kPathEdit, EM_LIMITTEXT, 255, 0);
        SetDlgItemTextW(hwnd, kUrlEdit, settings_->url.c_str());
        SetDlgItemTextW(hwnd, kPathEdit, settings_->path.c_str());
        ready_ = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Deactivate() override {
        ready_ = false;
        DestroyWindow(hwnd);
        hwnd = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetPageInfo(PROPPAGEINFO* info) override {
        WCHAR title[64];
        LoadStringW(kResources.Module(), 103, title, 64);
        const size_t bytes = (size_t(lstrlenW(title)) + 1) * 2;
        info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
        std::memcpy(info->pszTitle, title, bytes);
        info->size = SIZE{259 * 6 / 4, 123 * 13 / 8};
        info->pszDocString = info->pszHelpFile = nullptr;
        info->dwHelpContext = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetObjects(ULONG count, IUnknown** objects) override {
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
            SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
            return TRUE;
        }
        auto* page = reinterpret_cast<TestPage*>(GetWindowLongPtrW(hwnd, DWLP_USER));
        if (msg == WM_COMMAND && page && page->ready_) {
            page->dirty_ = true;
            if (page->site_) page->site_->OnStatusChange(PROPPAGESTATUS_DIRTY);
            return TRUE;
        }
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
    EXPECT_EQ(frame.IsPageDirty(), S_FALSE);
}

TEST_F(FrameTest, TypingMakesThePageDirtyAndApplyStoresTheText) {
    ASSERT_EQ(frame.Activate(), S_OK);
    ASSERT_EQ(frame.TypeText(kUrlEdit, u"http://127.0.0.1:9000/%41"), S_OK);
    EXPECT_TRUE(frame.ApplyEnabled());
    EXPECT_EQ(frame.StatusFlags(), DWORD(PROPPAGESTATUS_DIRTY));
    EXPECT_GE(frame.StatusChangeCount(), 1u);
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(settings.url, u"http://127.0.0.1:9000/%41");
    EXPECT_EQ(settings.path, u"MJPEG.CGI");
    EXPECT_EQ(settings.applied, 1);
    EXPECT_FALSE(frame.ApplyEnabled());
    ASSERT_EQ(frame.Deactivate(), S_OK);
    EXPECT_FALSE(IsWindow(page.hwnd));
}

TEST_F(FrameTest, ClickingIntoAnEditAloneMakesThePageDirty) {
    ASSERT_EQ(frame.Activate(), S_OK);
    ASSERT_EQ(frame.Click(kPathEdit), S_OK);
    EXPECT_TRUE(frame.ApplyEnabled());
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(settings.path, u"MJPEG.CGI");
    EXPECT_EQ(settings.applied, 1);
}

TEST_F(FrameTest, TypingIsCutAtTheEditLimit) {
    ASSERT_EQ(frame.Activate(), S_OK);
    const std::u16string longPath(300, u'p');
    ASSERT_EQ(frame.TypeText(kPathEdit, longPath.c_str()), S_OK);
    EXPECT_EQ(frame.ControlText(kPathEdit), std::u16string(255, u'p'));
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(settings.path.size(), 255u);
}

TEST_F(FrameTest, UserActionsNeedAnActivePageAndAnEdit) {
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
TestPage g_classPage;

TEST(PropertyFrame, CreatesThePageByItsClass) {
    TsRegisterBuiltinClass(CLSID_TestPage, [](IUnknown*, REFIID riid, void** ppv) {
        return g_classPage.QueryInterface(riid, ppv);
    });
    TempRegistry registry;  // the unknown class is looked up there
    Settings settings;
    {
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
        EXPECT_GT(page.refs.load(), 0u);
        EXPECT_GT(settings.refs.load(), 0u);
    }
    EXPECT_EQ(page.refs.load(), 0u);
    EXPECT_EQ(settings.refs.load(), 0u);
    EXPECT_FALSE(IsWindow(page.hwnd));
}

}  // namespace
