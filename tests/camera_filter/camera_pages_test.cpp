// The camera's "Stream" and "IP Camera" property pages on the headless property frame: what
// they show, when they become dirty, what Apply stores, and their connection errors.
#include <gtest/gtest.h>

#include "camera_filter_support.h"

using tstest::CameraModule;

namespace {

constexpr int kUrlEdit = 1003;
constexpr int kPathEdit = 1004;

struct Settings {
    std::u16string url, user, password, path;
    bool operator==(const Settings&) const = default;
};

struct PageTest : ::testing::Test {
    void SetUp() override {
        ASSERT_TRUE(module.Loaded());
        ASSERT_EQ(module.CreateFilter(&filter), S_OK);
        pin = tstest::OnlyPin(filter.Get(), PINDIR_OUTPUT);
        ASSERT_NE(pin, nullptr);
        ASSERT_EQ(pin->QueryInterface(IID_IMjpgClientStream, stream.AsVoidOut()), S_OK);
    }
    // A page of the module's, hosted by frame.
    HRESULT AttachPage(REFCLSID clsid) {
        ComPtr<IPropertyPage> page;
        HRESULT hr = module.Create(clsid, IID_IPropertyPage, page.AsVoidOut());
        if (FAILED(hr)) return hr;
        return frame.AttachPage(page.Get());
    }
    HRESULT Connect(IUnknown* object) { return frame.SetObjects(1, &object); }
    Settings Get() {
        WCHAR url[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY],
            password[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
        EXPECT_EQ(stream->GetSettings(url, user, password, path), S_OK);
        return {url, user, password, path};
    }

    CameraModule module;
    ComPtr<IBaseFilter> filter;
    IPin* pin = nullptr;
    ComPtr<IMjpgClientStream> stream;
    TsPropertyFrame frame;  // declared last: released first
};

TEST_F(PageTest, StreamPageShowsAndAppliesUrlAndPath) {
    ASSERT_EQ(AttachPage(CLSID_TsIpCamStreamProperties), S_OK);
    std::u16string title;
    SIZE size{};
    ASSERT_EQ(frame.GetPageInfo(&title, &size), S_OK);
    EXPECT_EQ(title, u"Stream");

    ASSERT_EQ(Connect(pin), S_OK);
    ASSERT_EQ(frame.Activate(), S_OK);
    RECT rc{0, 0, 259, 123};
    ASSERT_TRUE(MapDialogRect(frame.PageWindow(), &rc));
    EXPECT_EQ(size.cx, rc.right);
    EXPECT_EQ(size.cy, rc.bottom);
    EXPECT_EQ(frame.ControlText(kUrlEdit), u"http://127.0.0.1:8080/");
    EXPECT_EQ(frame.ControlText(kPathEdit), u"MJPEG.CGI");
    EXPECT_EQ(frame.IsPageDirty(), S_FALSE) << "filling the edits is no change";
    EXPECT_FALSE(frame.ApplyEnabled());

    ASSERT_EQ(frame.TypeText(kUrlEdit, u"http://127.0.0.1:7/a%20b"), S_OK);
    EXPECT_EQ(frame.IsPageDirty(), S_OK);
    EXPECT_TRUE(frame.ApplyEnabled());
    ASSERT_EQ(frame.TypeText(kPathEdit, u"live%3F.mjpg"), S_OK);
    EXPECT_EQ(Get().url, u"http://127.0.0.1:8080/") << "nothing stored before Apply";
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(frame.IsPageDirty(), S_FALSE);
    EXPECT_EQ(Get(), (Settings{u"http://127.0.0.1:7/a%20b", u"admin", u"qorvu", u"live%3F.mjpg"}))
        << "user name and password pass unchanged";

    // Clicking into an edit marks the page dirty too; Apply stores the same values again.
    ASSERT_EQ(frame.Click(kUrlEdit), S_OK);
    EXPECT_EQ(frame.IsPageDirty(), S_OK);
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(Get().path, u"live%3F.mjpg");
}

TEST_F(PageTest, StreamPageReopensWithStoredValuesExactly) {
    ASSERT_EQ(stream->SetSettings(u"http://127.0.0.1:3/%41%%", u"u", u"p", u"%s%n"), S_OK);
    ASSERT_EQ(AttachPage(CLSID_TsIpCamStreamProperties), S_OK);
    ASSERT_EQ(Connect(pin), S_OK);
    ASSERT_EQ(frame.Activate(), S_OK);
    EXPECT_EQ(frame.ControlText(kUrlEdit), u"http://127.0.0.1:3/%41%%");
    EXPECT_EQ(frame.ControlText(kPathEdit), u"%s%n");
    // The password is nowhere on the page.
    for (HWND child = GetWindow(frame.PageWindow(), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        WCHAR text[512];
        GetWindowTextW(child, text, 512);
        EXPECT_NE(std::u16string(text), u"p");
    }
}

// Text longer than the settings hold is cut by the edits while typing; Apply then stores it.
TEST_F(PageTest, StreamPageEditsHoldOnlyWhatTheSettingsHold) {
    ASSERT_EQ(AttachPage(CLSID_TsIpCamStreamProperties), S_OK);
    ASSERT_EQ(Connect(pin), S_OK);
    ASSERT_EQ(frame.Activate(), S_OK);
    const std::u16string path(300, u'p'), url(1100, u'h');
    ASSERT_EQ(frame.TypeText(kPathEdit, path.c_str()), S_OK);
    ASSERT_EQ(frame.TypeText(kUrlEdit, url.c_str()), S_OK);
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(Get().path, path.substr(0, 255));
    EXPECT_EQ(Get().url, url.substr(0, 1023));
}

// Apply after the page was closed stores what the edits held when it closed, not empty text
// read from a dialog that is gone.
TEST_F(PageTest, StreamPageAppliedAfterClosingKeepsTheTypedValues) {
    ASSERT_EQ(AttachPage(CLSID_TsIpCamStreamProperties), S_OK);
    ASSERT_EQ(Connect(pin), S_OK);
    ASSERT_EQ(frame.Activate(), S_OK);
    ASSERT_EQ(frame.TypeText(kUrlEdit, u"http://127.0.0.1:4/"), S_OK);
    ASSERT_EQ(frame.Deactivate(), S_OK);
    ASSERT_EQ(frame.IsPageDirty(), S_OK);
    ASSERT_EQ(frame.Apply(), S_OK);
    EXPECT_EQ(Get().url, u"http://127.0.0.1:4/");
    EXPECT_EQ(Get().path, u"MJPEG.CGI");
}

TEST_F(PageTest, ConnectionErrors) {
    for (const CLSID* page : {&CLSID_TsIpCamStreamProperties, &CLSID_TsIpCamProperties}) {
        ComPtr<IPropertyPage> pp;
        ASSERT_EQ(module.Create(*page, IID_IPropertyPage, pp.AsVoidOut()), S_OK);
        // The pin is no filter and the filter no pin: each page wants its own object.
        IUnknown* wrong = *page == CLSID_TsIpCamProperties ? static_cast<IUnknown*>(pin)
                                                           : static_cast<IUnknown*>(filter.Get());
        EXPECT_EQ(pp->SetObjects(1, &wrong), E_NOINTERFACE);
        IUnknown* none = nullptr;
        EXPECT_EQ(pp->SetObjects(1, &none), E_POINTER);
    }
}

TEST_F(PageTest, CameraPageShowsAndAppliesTheFilterUrl) {
    ComPtr<IMJpgFilter> url;
    ASSERT_EQ(filter.As(IID_IMJpgFilter, &url), S_OK);
    ASSERT_EQ(url->SetUrl(u"http://127.0.0.1:6/"), S_OK);
    ASSERT_EQ(AttachPage(CLSID_TsIpCamProperties), S_OK);
    std::u16string title;
    SIZE size{};
    ASSERT_EQ(frame.GetPageInfo(&title, &size), S_OK);
    EXPECT_EQ(title, u"IP Camera");
    ASSERT_EQ(Connect(filter.Get()), S_OK);
    ASSERT_EQ(frame.Activate(), S_OK);
    RECT rc{0, 0, 301, 127};
    ASSERT_TRUE(MapDialogRect(frame.PageWindow(), &rc));
    EXPECT_EQ(size.cx, rc.right);
    EXPECT_EQ(size.cy, rc.bottom);
    // Laid out like the camera URL of the "Stream" page.
    HWND edit = GetDlgItem(frame.PageWindow(), kUrlEdit);
    ASSERT_NE(edit, nullptr);
    bool labelled = false;
    for (HWND child = GetWindow(frame.PageWindow(), GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        WCHAR text[64];
        GetWindowTextW(child, text, 64);
        labelled = labelled || std::u16string(text) == u"Cam base URL:";
    }
    EXPECT_TRUE(labelled);
    EXPECT_EQ(frame.ControlText(kUrlEdit), u"http://127.0.0.1:6/");
    EXPECT_EQ(frame.IsPageDirty(), S_FALSE) << "filling the edit is no change";

    ASSERT_EQ(frame.TypeText(kUrlEdit, u"http://127.0.0.1:9/cam%201"), S_OK);
    EXPECT_EQ(frame.IsPageDirty(), S_OK);
    EXPECT_TRUE(frame.ApplyEnabled());
    ASSERT_EQ(frame.Apply(), S_OK);
    WCHAR got[TS_CAMERA_URL_CAPACITY];
    ASSERT_EQ(url->GetUrl(got), S_OK);
    EXPECT_EQ(std::u16string(got), u"http://127.0.0.1:9/cam%201");

    // Longer text is cut to what the filter URL holds.
    const std::u16string longUrl(1100, u'h');
    ASSERT_EQ(frame.TypeText(kUrlEdit, longUrl.c_str()), S_OK);
    ASSERT_EQ(frame.Apply(), S_OK);
    ASSERT_EQ(url->GetUrl(got), S_OK);
    EXPECT_EQ(std::u16string(got), longUrl.substr(0, 1023));
}

// A command without typing (a click into the edit) marks the page dirty; Apply then stores the
// URL the edit shows, never an empty one.
TEST_F(PageTest, CameraPageStrayCommandKeepsTheUrl) {
    ComPtr<IMJpgFilter> url;
    ASSERT_EQ(filter.As(IID_IMJpgFilter, &url), S_OK);
    ASSERT_EQ(url->SetUrl(u"http://127.0.0.1:6/"), S_OK);
    ASSERT_EQ(AttachPage(CLSID_TsIpCamProperties), S_OK);
    ASSERT_EQ(Connect(filter.Get()), S_OK);
    ASSERT_EQ(frame.Activate(), S_OK);
    ASSERT_EQ(frame.Click(kUrlEdit), S_OK);
    EXPECT_EQ(frame.IsPageDirty(), S_OK);
    ASSERT_EQ(frame.Apply(), S_OK);
    ASSERT_EQ(frame.Deactivate(), S_OK);
    WCHAR got[TS_CAMERA_URL_CAPACITY];
    ASSERT_EQ(url->GetUrl(got), S_OK);
    EXPECT_EQ(std::u16string(got), u"http://127.0.0.1:6/");
}

// A page whose second connection fails holds no interface of the first: Apply gives E_POINTER
// and stores nothing.
TEST_F(PageTest, FailedSecondConnectionLeavesNoInterface) {
    ComPtr<IMJpgFilter> url;
    ASSERT_EQ(filter.As(IID_IMJpgFilter, &url), S_OK);
    ASSERT_EQ(url->SetUrl(u"http://127.0.0.1:6/"), S_OK);
    for (const CLSID* clsid : {&CLSID_TsIpCamStreamProperties, &CLSID_TsIpCamProperties}) {
        const bool cameraPage = *clsid == CLSID_TsIpCamProperties;
        SCOPED_TRACE(cameraPage ? "IP Camera" : "Stream");
        TsPropertyFrame host;
        ComPtr<IPropertyPage> page;
        ASSERT_EQ(module.Create(*clsid, IID_IPropertyPage, page.AsVoidOut()), S_OK);
        ASSERT_EQ(host.AttachPage(page.Get()), S_OK);
        IUnknown* right = cameraPage ? static_cast<IUnknown*>(filter.Get()) : pin;
        IUnknown* wrong = cameraPage ? static_cast<IUnknown*>(pin) : filter.Get();
        ASSERT_EQ(host.SetObjects(1, &right), S_OK);
        ASSERT_EQ(host.Activate(), S_OK);
        ASSERT_EQ(host.TypeText(kUrlEdit, u"http://127.0.0.1:7/"), S_OK);
        EXPECT_EQ(host.SetObjects(1, &wrong), E_NOINTERFACE);
        EXPECT_EQ(host.Apply(), E_POINTER);
        ASSERT_EQ(host.Deactivate(), S_OK);
    }
    WCHAR got[TS_CAMERA_URL_CAPACITY];
    ASSERT_EQ(url->GetUrl(got), S_OK);
    EXPECT_EQ(std::u16string(got), u"http://127.0.0.1:6/");
    EXPECT_EQ(Get().url, u"http://127.0.0.1:8080/");
}

}  // namespace
