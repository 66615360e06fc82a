// CBasePropertyPage on the headless property frame: connecting objects, the dialog, the dirty
// flag (set by commands only once the page is active), the site's notice and Apply.
#include <gtest/gtest.h>
#include <tsbase/streams.h>

#include <string>

namespace {

// Runs a property page through a frame that stands in for its host. The page copies a value
// object's text into an edit when it is activated and writes it back when changes are applied. The
// frame's SetObjects leads to OnConnect or OnDisconnect, Activate to OnActivate and Apply to
// OnApplyChanges, and counters in the page let the tests see which hooks ran. The order matters:
// the page needs a site and an object before it can be activated. The dirty flag ties the parts
// together, since commands set it on an active page and Apply does its work only while it is set.
constexpr int kDialogId = 300;
constexpr int kTitleId = 301;
constexpr int kEditId = 1001;
constexpr int kOtherEditId = 1002;

const TsDialogControl kControls[] = {
    {IDC_STATIC, WC_STATICW, u"Value:", 8, 8, 40, 8, WS_CHILD | WS_VISIBLE | SS_LEFT},
    {kEditId, WC_EDITW, u"", 50, 6, 120, 14,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
    {kOtherEditId, WC_EDITW, u"", 50, 22, 120, 14,
     WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL},
};
// The 3 is the length of kControls and must change with it. The 180 by 40 is in dialog units, and
// TitleAndSizeComeFromTheResources repeats these numbers.
const TsDialogResource kDialogs[] = {{kDialogId, 0, 0, 180, 40, WS_CHILD | DS_SETFONT, nullptr,
                                      u"MS Shell Dlg", 8, 400, 3, kControls}};
const TsStringResource kStrings[] = {{kTitleId, 1033, u"Test Page"}};
const TsModuleResources kResources(kDialogs, 1, kStrings, 1);

DEFINE_GUID(IID_ITestValue, 0x3F1C2E90, 0x7A55, 0x4B0E, 0x8C, 0x21, 0x90, 0x44, 0x1A, 0x2B, 0x3C,
            0x4D);
struct ITestValue : IUnknown {
    virtual std::u16string STDMETHODCALLTYPE Get() = 0;
    virtual void STDMETHODCALLTYPE Set(const std::u16string& v) = 0;

  protected:
    // Protected and not virtual, so nobody can delete an object through this interface; lifetime
    // goes through Release.
    ~ITestValue() = default;
};

// The object the page edits.
class ValueObject final : public ITestValue {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        // With single inheritance both interfaces share one pointer, so one cast answers either
        // request.
        if (riid == IID_IUnknown || riid == IID_ITestValue) {
            *ppv = static_cast<ITestValue*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // The count never deletes anything, because the object is a member of the fixture. It starts
    // at 1 for that owner.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    std::u16string STDMETHODCALLTYPE Get() override { return value; }
    void STDMETHODCALLTYPE Set(const std::u16string& v) override { value = v; }
    std::u16string value = u"initial";
    ULONG refs = 1;
};

// Shows the value in the edit; every command marks it dirty through the base class.
class TestPage : public CBasePropertyPage {
  public:
    TestPage() : CBasePropertyPage(NAME("test page"), nullptr, kDialogId, kTitleId) {}
    // Covers a page destroyed while still connected. OnDisconnect clears m_value, so a reference
    // it gave back is not released again here.
    ~TestPage() override {
        if (m_value) m_value->Release();
    }

    HRESULT OnConnect(IUnknown* pUnknown) override {
        ++connects;
        // QueryInterface stores an owned reference directly in m_value, and its failure code
        // becomes the result of connecting.
        return pUnknown->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&m_value));
    }
    HRESULT OnDisconnect() override {
        ++disconnects;
        if (m_value) m_value->Release();
        m_value = nullptr;
        return S_OK;
    }
    HRESULT OnActivate() override {
        ++activates;
        // Setting the text makes the edit send a change notice, so OnReceiveMessage runs and calls
        // SetDirty from inside this call. The page does not count as active yet, so the flag stays
        // clear.
        SetDlgItemTextW(m_Dlg, kEditId, m_value->Get().c_str());
        return S_OK;
    }
    HRESULT OnDeactivate() override {
        ++deactivates;
        return S_OK;
    }
    HRESULT OnApplyChanges() override {
        ++applies;
        // The 64 passed below counts the terminating null, so at most 63 characters reach the
        // object.
        WCHAR text[64];
        GetDlgItemTextW(m_Dlg, kEditId, text, 64);
        m_value->Set(text);
        return S_OK;
    }
    INT_PTR OnReceiveMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) override {
        if (msg == WM_COMMAND) {
            ++commands;
            SetDirty();
            // Commands stop here; other messages go on to the base class.
            return TRUE;
        }
        return CBasePropertyPage::OnReceiveMessage(hwnd, msg, wParam, lParam);
    }
    // Opens the protected SetDirty to the tests, which need to call it while the page is inactive
    // and no control can send a command.
    void Touch() { SetDirty(); }

    int connects = 0, disconnects = 0, activates = 0, deactivates = 0, applies = 0, commands = 0;

  private:
    ITestValue* m_value = nullptr;
};

struct PageOnFrame : ::testing::Test {
    void SetUp() override {
        page = new TestPage;
        // Takes the fixture's own reference, so the page and its counters stay readable whatever
        // the frame does. TearDown gives it back.
        page->NonDelegatingAddRef();
        ComPtr<IPropertyPage> pp;
        ASSERT_EQ(page->NonDelegatingQueryInterface(IID_IPropertyPage, pp.AsVoidOut()), S_OK);
        ASSERT_EQ(frame.AttachPage(pp.Get()), S_OK);
    }
    void TearDown() override { page->NonDelegatingRelease(); }
    HRESULT Connect() {
        IUnknown* objects[] = {&object};
        return frame.SetObjects(1, objects);
    }

    // Declared before the frame, so it is destroyed after it: a page that goes away with the frame
    // can still release its reference to this object.
    ValueObject object;
    TsPropertyFrame frame;
    TestPage* page = nullptr;
};

TEST_F(PageOnFrame, TitleAndSizeComeFromTheResources) {
    std::u16string title;
    SIZE size{};
    ASSERT_EQ(frame.GetPageInfo(&title, &size), S_OK);
    EXPECT_EQ(title, u"Test Page");
    ASSERT_EQ(Connect(), S_OK);
    ASSERT_EQ(frame.Activate(), S_OK);
    // MapDialogRect converts dialog units using the font of a live dialog, so the page has to be
    // connected and activated first. The size from GetPageInfo was taken before any of that and
    // must still agree.
    RECT rc{0, 0, 180, 40};
    ASSERT_TRUE(MapDialogRect(frame.PageWindow(), &rc));
    EXPECT_EQ(size.cx, rc.right);
    EXPECT_EQ(size.cy, rc.bottom);
}

TEST_F(PageOnFrame, BecomesDirtyOnCommandsOnlyOnceActive) {
    EXPECT_EQ(frame.Activate(), E_UNEXPECTED) << "no object yet";
    ASSERT_EQ(Connect(), S_OK);
    EXPECT_EQ(page->connects, 1);
    page->Touch();
    EXPECT_EQ(frame.IsPageDirty(), S_FALSE) << "not active: nothing to be dirty about";

    ASSERT_EQ(frame.Activate(), S_OK);
    EXPECT_EQ(page->activates, 1);
    EXPECT_EQ(frame.ControlText(kEditId), u"initial");
    EXPECT_GE(page->commands, 1) << "filling the edit reported a change";
    EXPECT_EQ(frame.IsPageDirty(), S_FALSE) << "... which does not make the page dirty";
    EXPECT_FALSE(frame.ApplyEnabled());

    ASSERT_EQ(frame.TypeText(kEditId, u"typed"), S_OK);
    EXPECT_EQ(frame.IsPageDirty(), S_OK);
    EXPECT_TRUE(frame.ApplyEnabled()) << "the site was told";
    EXPECT_EQ(object.value, u"initial") << "nothing applied before Apply";

    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(page->applies, 1);
    EXPECT_EQ(object.value, u"typed");
    EXPECT_EQ(frame.IsPageDirty(), S_FALSE);
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(page->applies, 1) << "a clean page applies nothing";

    // Clicking from one edit into the other (focus notices, no typing) is a command too.
    ASSERT_EQ(frame.Click(kOtherEditId), S_OK);
    EXPECT_EQ(frame.IsPageDirty(), S_OK);

    ASSERT_EQ(frame.Deactivate(), S_OK);
    EXPECT_EQ(page->deactivates, 1);
    EXPECT_EQ(frame.PageWindow(), nullptr);
    // The click left the page dirty and Deactivate did not clear that, so applies goes from 1 to
    // 2. The object must still be connected here, which is why SetObjects with no objects comes
    // last.
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(page->applies, 2) << "a dirty page applies even when no longer shown";
    page->Touch();
    EXPECT_EQ(frame.IsPageDirty(), S_FALSE) << "inactive again";
    ASSERT_EQ(frame.SetObjects(0, nullptr), S_OK);
    EXPECT_EQ(page->disconnects, 1);
}

// Uses the page without a frame, so it has neither site nor object.
TEST(BasePropertyPage, SiteAndObjectRules) {
    auto* page = new TestPage;
    page->NonDelegatingAddRef();
    EXPECT_EQ(page->SetPageSite(nullptr), E_UNEXPECTED) << "no site to drop";
    EXPECT_EQ(page->Apply(), E_UNEXPECTED) << "no objects, no site";
    EXPECT_EQ(page->SetObjects(1, nullptr), E_POINTER);
    // The array is null here as well, yet the answer differs from the line above: a count of 2 is
    // refused before the pointer matters.
    EXPECT_EQ(page->SetObjects(2, nullptr), E_UNEXPECTED);
    RECT rc{0, 0, 10, 10};
    // The missing rectangle is reported first; with a valid one, the next call gets as far as the
    // missing site and object.
    EXPECT_EQ(page->Activate(nullptr, nullptr, FALSE), E_POINTER);
    EXPECT_EQ(page->Activate(nullptr, &rc, FALSE), E_UNEXPECTED);
    EXPECT_EQ(page->Show(SW_SHOW), E_UNEXPECTED);
    EXPECT_EQ(page->Deactivate(), E_UNEXPECTED);
    page->NonDelegatingRelease();
}

}  // namespace
