// The filter mapper and the system device enumerator over a temporary registry: registration
// per category, monikers with their property bags, creation through BindToObject, removal,
// matching by pin types and merit.
#include <gtest/gtest.h>
#include <tsdshow/dshow.h>

#include "fake_filters.h"
#include "temp_registry.h"

using namespace testing_dshow;

using tstest::TempRegistry;

namespace {

// Registers filters in a registry of the test's own and reads them back, through the device
// enumerator as monikers and through the mapper's own search by pin type and merit. Each test
// fills a REGFILTER2 from the constant pin tables, registers a built-in class under a made-up name
// and compares what the monikers' property bags say. The built-in classes serve only as CLSIDs
// that can be created; their real pins play no part in the matching. Since the registry is a
// member of the fixture, a test sees just the entries it made itself.
DEFINE_GUID(CLSID_TestCategory, 0x1C1D7F00, 0x1234, 0x4321, 0x80, 0x11, 0x22, 0x33, 0x44, 0x55,
            0x66, 0x77);

// The null subtype leaves the subtype open, so this stands for video of whatever format.
const REGPINTYPES kVideoAny = {&MEDIATYPE_Video, &MEDIASUBTYPE_NULL};
const REGPINTYPES kRgb24 = {&MEDIATYPE_Video, &MEDIASUBTYPE_RGB24};
// The third field marks an output pin. This is the only pin of the filters that use it, so they
// have no input and drop out of a search that needs one.
const REGFILTERPINS kCapturePin = {u"Capture",  FALSE,   TRUE, FALSE,     FALSE,
                                   &CLSID_NULL, nullptr, 1,    &kVideoAny};
// The two pins differ only in name and in the output flag; a search by input type has to look at
// the first alone.
const REGFILTERPINS kTransformPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kRgb24},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, &kRgb24},
};

// Fills the version 1 form, whose pins are REGFILTERPINS. Only the pointer is stored, so the table
// must outlive the result, and the count must match the table's length unless a test wants a
// refusal.
REGFILTER2 Version1(DWORD merit, ULONG pins, const REGFILTERPINS* rgPins) {
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = merit;
    rf2.cPins = pins;
    rf2.rgPins = rgPins;
    return rf2;
}

class MapperTest : public ::testing::Test {
  protected:
    void SetUp() override {
        mapper = Create<IFilterMapper2>(CLSID_FilterMapper2, IID_IFilterMapper2);
        devices = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
        // A fatal failure in SetUp keeps the test body from running, so the tests use both
        // pointers unchecked.
        ASSERT_TRUE(mapper && devices);
    }

    // Monikers of a category, S_FALSE giving none.
    std::vector<ComPtr<IMoniker>> Devices(REFCLSID category, DWORD flags = 0) {
        std::vector<ComPtr<IMoniker>> out;
        ComPtr<IEnumMoniker> e;
        // An empty category answers S_FALSE, which is also a success code, so SUCCEEDED alone
        // would not tell whether there is an enumerator to use. The check below ties the pointer
        // to S_OK.
        HRESULT hr = devices->CreateClassEnumerator(category, e.ReleaseAndGetAddressOf(), flags);
        EXPECT_TRUE(hr == S_OK || hr == S_FALSE);
        EXPECT_EQ(hr == S_OK, bool(e));
        // Next hands over a reference that the caller owns. Attach takes it without adding
        // another, so the vector's release is the last one for it.
        IMoniker* m = nullptr;
        while (e && e->Next(1, &m, nullptr) == S_OK) out.push_back(ComPtr<IMoniker>::Attach(m));
        return out;
    }

    // Reads a text value from the moniker's bag. A value that cannot be read comes back as a
    // marker text, so that a test can compare absence like any other result.
    static std::u16string Property(IMoniker* moniker, const char16_t* name) {
        ComPtr<IPropertyBag> bag;
        EXPECT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsVoidOut()),
                  S_OK);
        VARIANT v;
        // VT_EMPTY asks for the value in the type it is stored in; a type set here would be a
        // request for that type.
        VariantInit(&v);
        if (!bag || FAILED(bag->Read(name, &v, nullptr))) return u"<missing>";
        EXPECT_EQ(v.vt, VT_BSTR);
        // The copy must be made before VariantClear, which frees the BSTR.
        std::u16string text(v.bstrVal, SysStringLen(v.bstrVal));
        VariantClear(&v);
        return text;
    }

    // Declared first, so it is set up before SetUp creates the objects and goes away only after
    // their pointers are released.
    TempRegistry registry;
    ComPtr<IFilterMapper2> mapper;
    ComPtr<ICreateDevEnum> devices;
};

TEST_F(MapperTest, ARegisteredCaptureSourceIsListedAndCreatable) {
    EXPECT_TRUE(Devices(CLSID_VideoInputDeviceCategory).empty());
    // The null renderer stands in for a filter module: BindToObject creates by CLSID.
    const REGFILTER2 rf2 = Version1(MERIT_DO_NOT_USE, 1, &kCapturePin);
    ComPtr<IMoniker> returned;
    ASSERT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"Test Camera",
                                     returned.ReleaseAndGetAddressOf(),
                                     &CLSID_VideoInputDeviceCategory, u"Test Camera", &rf2),
              S_OK);
    ASSERT_TRUE(returned);

    auto list = Devices(CLSID_VideoInputDeviceCategory);
    ASSERT_EQ(list.size(), 1u);
    // The moniker handed out by the registration and the one found by listing are different ways
    // to the same entry and must compare equal.
    EXPECT_EQ(list[0]->IsEqual(returned.Get()), S_OK);
    EXPECT_EQ(Property(list[0].Get(), u"FriendlyName"), u"Test Camera");
    EXPECT_EQ(Property(list[0].Get(), u"CLSID"), TsGuidToWString(CLSID_NullRenderer));
    // Nothing in the registration gives a description, so this value is absent rather than empty.
    EXPECT_EQ(Property(list[0].Get(), u"Description"), u"<missing>");

    LPOLESTR name = nullptr;
    ASSERT_EQ(list[0]->GetDisplayName(nullptr, nullptr, &name), S_OK);
    // The display name is made of the category and the instance name, not of the filter's CLSID.
    EXPECT_EQ(std::u16string(name),
              u"@device:sw:" + TsGuidToWString(CLSID_VideoInputDeviceCategory) + u"\\Test Camera");
    // GetDisplayName allocates the text with the COM task allocator, and the caller frees it.
    CoTaskMemFree(name);

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(list[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.AsVoidOut()), S_OK);
    CLSID clsid;
    filter->GetClassID(&clsid);
    EXPECT_EQ(clsid, CLSID_NullRenderer);

    // The registration lives where other tools find it.
    HKEY key;
    const std::u16string path =
        u"CLSID\\" + TsGuidToWString(CLSID_VideoInputDeviceCategory) + u"\\Instance\\Test Camera";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // With no data buffer the query gives only the type and size, which is enough here.
    EXPECT_EQ(RegQueryValueExW(key, u"FilterData", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD(REG_BINARY));
    RegCloseKey(key);
}

TEST_F(MapperTest, UnregisteringRemovesTheEntryAndReportsAMissingOne) {
    const REGFILTER2 rf2 = Version1(MERIT_NORMAL, 2, kTransformPins);
    ASSERT_EQ(
        mapper->RegisterFilter(CLSID_SampleGrabber, u"Grabber", nullptr, nullptr, nullptr, &rf2),
        S_OK);
    // No category means the default one, no instance name the CLSID.
    auto list = Devices(CLSID_LegacyAmFilterCategory);
    ASSERT_EQ(list.size(), 1u);
    LPOLESTR name = nullptr;
    list[0]->GetDisplayName(nullptr, nullptr, &name);
    EXPECT_NE(std::u16string(name).find(TsGuidToWString(CLSID_SampleGrabber)),
              std::u16string::npos);
    CoTaskMemFree(name);

    // The same null category and instance name must lead to the same defaults as in the
    // registration, or the entry would not be found.
    ASSERT_EQ(mapper->UnregisterFilter(nullptr, nullptr, CLSID_SampleGrabber), S_OK);
    EXPECT_TRUE(Devices(CLSID_LegacyAmFilterCategory).empty());
    // The code is the HRESULT form of the Win32 error for a file or key not found: a second
    // removal is reported, not passed over.
    EXPECT_EQ(mapper->UnregisterFilter(nullptr, nullptr, CLSID_SampleGrabber), TS_HR(0x80070002));
    // A moniker that outlived its registration cannot bind.
    ComPtr<IBaseFilter> filter;
    EXPECT_EQ(list[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.AsVoidOut()),
              MK_E_NOOBJECT);
}

TEST_F(MapperTest, RegistrationsStayPerCategory) {
    const REGFILTER2 rf2 = Version1(MERIT_NORMAL, 1, &kCapturePin);
    // Both entries of this category share one CLSID, so it is the instance name that keeps them
    // apart.
    ASSERT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"One", nullptr, &CLSID_TestCategory,
                                     u"One", &rf2),
              S_OK);
    ASSERT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"Two", nullptr, &CLSID_TestCategory,
                                     u"Two", &rf2),
              S_OK);
    // Uses the instance name of the first entry again in another category; it must survive the
    // removal of that first entry below.
    ASSERT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"Other", nullptr,
                                     &CLSID_VideoInputDeviceCategory, u"One", &rf2),
              S_OK);
    auto list = Devices(CLSID_TestCategory);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Property(list[0].Get(), u"FriendlyName"), u"One");
    EXPECT_EQ(Property(list[1].Get(), u"FriendlyName"), u"Two");
    ASSERT_EQ(mapper->UnregisterFilter(&CLSID_TestCategory, u"One", CLSID_NullRenderer), S_OK);
    EXPECT_EQ(Devices(CLSID_TestCategory).size(), 1u);
    EXPECT_EQ(Devices(CLSID_VideoInputDeviceCategory).size(), 1u);
}

TEST_F(MapperTest, RefusesBadRegistrations) {
    // A valid description, so that the refusals below come from the other arguments.
    const REGFILTER2 rf2 = Version1(MERIT_NORMAL, 1, &kCapturePin);
    // An instance name must name one key under the category.
    EXPECT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"x", nullptr, &CLSID_TestCategory,
                                     u"..\\..\\Elsewhere", &rf2),
              E_INVALIDARG);
    EXPECT_EQ(mapper->UnregisterFilter(&CLSID_TestCategory, u"a\\b", CLSID_NullRenderer),
              E_INVALIDARG);
    EXPECT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, nullptr, nullptr, nullptr, nullptr, &rf2),
              E_POINTER);
    EXPECT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"x", nullptr, nullptr, nullptr, nullptr),
              E_POINTER);
    // Differs from the valid description in the version alone.
    REGFILTER2 bad = rf2;
    bad.dwVersion = 3;
    EXPECT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"x", nullptr, nullptr, nullptr, &bad),
              E_INVALIDARG);
    // Two pins are claimed with no table to read them from.
    bad = Version1(MERIT_NORMAL, 2, nullptr);
    EXPECT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"x", nullptr, nullptr, nullptr, &bad),
              E_INVALIDARG);
    // A refused call must leave no half-written entry. Both categories are checked because the
    // calls with a null category would have written to the default one.
    EXPECT_TRUE(Devices(CLSID_TestCategory).empty());
    EXPECT_TRUE(Devices(CLSID_LegacyAmFilterCategory).empty());
}

TEST_F(MapperTest, MeritAboveDoNotUseLeavesOutHiddenFilters) {
    // The merit equals the limit itself, so the flag has to leave out a filter at MERIT_DO_NOT_USE
    // and not just those below it.
    const REGFILTER2 hidden = Version1(MERIT_DO_NOT_USE, 1, &kCapturePin);
    const REGFILTER2 normal = Version1(MERIT_NORMAL, 1, &kCapturePin);
    mapper->RegisterFilter(CLSID_NullRenderer, u"Hidden", nullptr, &CLSID_TestCategory, u"Hidden",
                           &hidden);
    mapper->RegisterFilter(CLSID_NullRenderer, u"Shown", nullptr, &CLSID_TestCategory, u"Shown",
                           &normal);
    EXPECT_EQ(Devices(CLSID_TestCategory).size(), 2u);
    auto shown = Devices(CLSID_TestCategory, CDEF_MERIT_ABOVE_DO_NOT_USE);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(Property(shown[0].Get(), u"FriendlyName"), u"Shown");
}

TEST_F(MapperTest, MatchingFiltersByPinTypeAndMerit) {
    const REGFILTER2 transform = Version1(MERIT_NORMAL, 2, kTransformPins);
    const REGFILTER2 unlikely = Version1(MERIT_UNLIKELY, 2, kTransformPins);
    const REGFILTER2 source = Version1(MERIT_PREFERRED, 1, &kCapturePin);
    // Registered from the lowest merit to the highest, the reverse of the expected result, so a
    // list in order of registration would fail.
    mapper->RegisterFilter(CLSID_SampleGrabber, u"Unlikely", nullptr, nullptr, u"Unlikely",
                           &unlikely);
    mapper->RegisterFilter(CLSID_NullRenderer, u"Transform", nullptr, nullptr, u"Transform",
                           &transform);
    mapper->RegisterFilter(CLSID_FilterGraph, u"Source", nullptr, nullptr, u"Source", &source);

    // Runs a search on the input side only and returns the friendly names in the order found. No
    // output types, mediums or pin categories are asked for.
    auto names = [&](DWORD merit, BOOL inputNeeded, const GUID* inTypes, BOOL exact) {
        std::vector<std::u16string> out;
        ComPtr<IEnumMoniker> e;
        EXPECT_EQ(mapper->EnumMatchingFilters(e.ReleaseAndGetAddressOf(), 0, exact, merit,
                                              inputNeeded, inTypes ? 1 : 0, inTypes, nullptr,
                                              nullptr, FALSE, FALSE, 0, nullptr, nullptr, nullptr),
                  S_OK);
        IMoniker* m;
        while (e->Next(1, &m, nullptr) == S_OK) {
            out.push_back(Property(m, u"FriendlyName"));
            // Property only borrows the moniker, so the reference from Next is released here by
            // hand.
            m->Release();
        }
        return out;
    };
    using Names = std::vector<std::u16string>;
    // Everything, by falling merit.
    EXPECT_EQ(names(0, FALSE, nullptr, FALSE), (Names{u"Source", u"Transform", u"Unlikely"}));
    // An RGB24 input, at normal merit or better.
    const GUID rgb24[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB24};
    // Unlikely has the right input but too low a merit; Source has the merit but no input pin.
    EXPECT_EQ(names(MERIT_NORMAL, TRUE, rgb24, FALSE), (Names{u"Transform"}));
    // RGB32 is on no input pin.
    const GUID rgb32[2] = {MEDIATYPE_Video, MEDIASUBTYPE_RGB32};
    // The merit limit is 0, so the type alone empties the list. Source allows every video subtype,
    // but on an output.
    EXPECT_TRUE(names(0, TRUE, rgb32, FALSE).empty());
    // Asking for any video subtype finds the RGB24 inputs.
    const GUID anyVideo[2] = {MEDIATYPE_Video, GUID_NULL};
    // Even with an exact match asked for, the null subtype in the request acts as a wildcard.
    EXPECT_EQ(names(0, TRUE, anyVideo, TRUE), (Names{u"Transform", u"Unlikely"}));
}

TEST_F(MapperTest, CorruptFilterDataIsIgnored) {
    // Both entries come from one description, so only the damaged bytes can make them differ.
    const REGFILTER2 rf2 = Version1(MERIT_NORMAL, 2, kTransformPins);
    ASSERT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"Good", nullptr, nullptr, u"Good", &rf2),
              S_OK);
    ASSERT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"Bad", nullptr, nullptr, u"Bad", &rf2),
              S_OK);
    HKEY key;
    const std::u16string path =
        u"CLSID\\" + TsGuidToWString(CLSID_LegacyAmFilterCategory) + u"\\Instance\\Bad";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    std::vector<BYTE> data(200);
    // Goes in as the room in the buffer and comes back as the length stored; the cuts below count
    // from that length.
    DWORD size = DWORD(data.size());
    DWORD type;
    ASSERT_EQ(RegQueryValueExW(key, u"FilterData", nullptr, &type, data.data(), &size),
              ERROR_SUCCESS);
    // Cut short, and then claiming a huge pin count.
    for (DWORD cut : {size - 1, DWORD(12)}) {
        // Each round starts from the intact bytes, so the damage does not add up.
        std::vector<BYTE> damaged(data.begin(), data.begin() + cut);
        // The count is the little-endian DWORD at offset 8. With 2 pins its bytes 02 00 00 00
        // become FF 00 00 7F, that is 0x7F0000FF, while the data ends right after it at 12 bytes.
        if (cut == 12) damaged[8] = 0xFF, damaged[11] = 0x7F;
        ASSERT_EQ(RegSetValueExW(key, u"FilterData", 0, REG_BINARY, damaged.data(), cut),
                  ERROR_SUCCESS);
        ComPtr<IEnumMoniker> e;
        ASSERT_EQ(mapper->EnumMatchingFilters(e.ReleaseAndGetAddressOf(), 0, FALSE, 0, FALSE, 0,
                                              nullptr, nullptr, nullptr, FALSE, FALSE, 0, nullptr,
                                              nullptr, nullptr),
                  S_OK);
        // Room for more than the two registered filters, so a damaged one that slipped through
        // would show in the count.
        IMoniker* found[3] = {};
        ULONG n = 0;
        e->Next(3, found, &n);
        EXPECT_EQ(n, 1u);
        for (ULONG i = 0; i < n; ++i) {
            EXPECT_EQ(Property(found[i], u"FriendlyName"), u"Good");
            found[i]->Release();
        }
    }
    RegCloseKey(key);
}

TEST_F(MapperTest, PropertyBagWritesAndReadsNumbers) {
    const REGFILTER2 rf2 = Version1(MERIT_NORMAL, 1, &kCapturePin);
    ComPtr<IMoniker> moniker;
    ASSERT_EQ(mapper->RegisterFilter(CLSID_NullRenderer, u"Cam", moniker.ReleaseAndGetAddressOf(),
                                     &CLSID_TestCategory, u"Cam", &rf2),
              S_OK);
    ComPtr<IPropertyBag> bag;
    ASSERT_EQ(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsVoidOut()), S_OK);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 1234;
    ASSERT_EQ(bag->Write(u"WaveInID", &v), S_OK);
    // Back to VT_EMPTY, so that the type found afterwards comes from the bag and not from the
    // value just written.
    VariantInit(&v);
    ASSERT_EQ(bag->Read(u"WaveInID", &v, nullptr), S_OK);
    EXPECT_EQ(v.vt, VT_I4);
    EXPECT_EQ(v.lVal, 1234);
    // Asking for a string where a number is stored.
    VariantInit(&v);
    v.vt = VT_BSTR;
    EXPECT_EQ(bag->Read(u"WaveInID", &v, nullptr), DISP_E_TYPEMISMATCH);
    // Binary values need SAFEARRAY, which is not offered.
    VariantInit(&v);
    EXPECT_EQ(bag->Read(u"FilterData", &v, nullptr), E_NOTIMPL);
}

}  // namespace
