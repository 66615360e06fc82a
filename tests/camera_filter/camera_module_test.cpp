// The TsMjpgClient module as a COM server: its class objects, and registration through
// tsregsvr into a registry of the test's own (the filter listed as a video capture device).
#include <gtest/gtest.h>

#include "camera_filter_support.h"

using tstest::CameraModule;

namespace {

// Goes from refused requests to real objects and checks on the way that CanUnloadNow follows the
// references held: S_FALSE while a page and its factory live, S_FALSE again for a filter, S_OK
// once nothing is left.
TEST(CameraModule, ClassObjects) {
    CameraModule module;
    ASSERT_TRUE(module.Loaded());
    ComPtr<IClassFactory> factory;
    const CLSID unknown = CLSID_SystemClock;
    // A valid system class, but not one this module serves, so the class is refused before the
    // interface matters.
    EXPECT_EQ(module.GetClassObject(unknown, IID_IClassFactory, factory.AsVoidOut()),
              CLASS_E_CLASSNOTAVAILABLE);
    // Here the class is known and the interface is wrong: a class object makes filters but is not
    // one itself.
    EXPECT_EQ(module.GetClassObject(CLSID_TsMjpgClient, IID_IBaseFilter, factory.AsVoidOut()),
              E_NOINTERFACE);

    ASSERT_EQ(module.GetClassObject(CLSID_TsIpCamStreamProperties, IID_IClassFactory,
                                    factory.AsVoidOut()),
              S_OK);
    ComPtr<IPropertyPage> page;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPropertyPage, page.AsVoidOut()), S_OK);
    PROPPAGEINFO info{};
    info.cb = sizeof info;
    ASSERT_EQ(page->GetPageInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.pszTitle), u"Stream");
    // GetPageInfo hands out the title in task memory, which the caller must free.
    CoTaskMemFree(info.pszTitle);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    page.Reset();
    factory.Reset();

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(module.CreateFilter(&filter), S_OK);
    CLSID clsid{};
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TsMjpgClient);
    // The filter has joined no graph, so pGraph is null and there is no graph reference to release
    // afterwards.
    FILTER_INFO fi{};
    ASSERT_EQ(filter->QueryFilterInfo(&fi), S_OK);
    EXPECT_EQ(fi.pGraph, nullptr);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE);
    // This is the last reference; a page or factory still held from above would keep the next
    // answer at S_FALSE.
    filter.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

// The registry member is constructed before SetUp runs, so it is in place when the DirectShow
// classes are registered, and it outlasts the test body.
struct Registered : ::testing::Test {
    void SetUp() override { TsRegisterDirectShowClasses(); }
    tstest::TempRegistry registry;
};

TEST_F(Registered, ListedAsOneCaptureDeviceAndRemovedAgain) {
    std::string out;
    ASSERT_EQ(tstest::RunRegsvr({CAMERA_MODULE}, &out), 0) << out;
    // Registering again rewrites the same entries.
    ASSERT_EQ(tstest::RunRegsvr({CAMERA_MODULE}, &out), 0) << out;

    auto devices = tstest::CategoryEntries(CLSID_VideoInputDeviceCategory);
    // Two registrations have run by now, so a size of 1 also shows that the second added no
    // duplicate.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, u"Tessaro IP Camera");
    EXPECT_EQ(devices[0].clsid, CLSID_TsMjpgClient);
    // This category may list other filters too, so matches are counted: each comparison adds 0 or
    // 1, and a duplicate entry would give 2.
    int inDefault = 0;
    for (const auto& e : tstest::CategoryEntries(CLSID_LegacyAmFilterCategory))
        inDefault += e.clsid == CLSID_TsMjpgClient;
    EXPECT_EQ(inDefault, 1);

    // The same table serves both ways: its keys must exist with these values now and be gone after
    // unregistering.
    struct Class {
        const CLSID* clsid;
        const char16_t* name;
    };
    const Class classes[] = {{&CLSID_TsMjpgClient, u"Tessaro IP Camera"},
                             {&CLSID_TsIpCamProperties, u"IP Camera"},
                             {&CLSID_TsIpCamStreamProperties, u"Stream"}};
    for (const Class& c : classes) {
        const std::u16string key = tstest::ClassKey(*c.clsid);
        // A null value name reads the key's default value, which holds the class name here and the
        // module path under InprocServer32.
        EXPECT_EQ(tstest::RegString(key, nullptr), c.name);
        EXPECT_EQ(tstest::RegString(key + u"\\InprocServer32", nullptr),
                  tstest::ModulePath(CAMERA_MODULE));
        EXPECT_EQ(tstest::RegString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    }

    // The registry leads the device's class identifier to the module.
    ComPtr<IBaseFilter> camera;
    // The identifier comes from the device entry, not the constant, so the listing and the class
    // keys are tested together as a host would use them.
    ASSERT_EQ(CoCreateInstance(devices[0].clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               camera.AsVoidOut()),
              S_OK);
    ComPtr<IMJpgFilter> url;
    EXPECT_EQ(camera.As(IID_IMJpgFilter, &url), S_OK);
    // Both references go before the module is unregistered and COM is asked to unload unused
    // libraries, since a live object would keep it loaded.
    url.Reset();
    camera.Reset();

    ASSERT_EQ(tstest::RunRegsvr({"-u", CAMERA_MODULE}, &out), 0) << out;
    EXPECT_TRUE(tstest::CategoryEntries(CLSID_VideoInputDeviceCategory).empty());
    for (const auto& e : tstest::CategoryEntries(CLSID_LegacyAmFilterCategory))
        EXPECT_NE(e.clsid, CLSID_TsMjpgClient);
    for (const Class& c : classes) EXPECT_FALSE(tstest::RegKeyExists(tstest::ClassKey(*c.clsid)));
    CoFreeUnusedLibrariesEx(0, 0);
}

}  // namespace
