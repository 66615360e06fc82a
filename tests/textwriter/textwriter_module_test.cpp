// The TsTextWriter module as a COM server: its class factory, the filter's interfaces, and
// registration through tsregsvr into a registry of the test's own, then creation through it.
#include <gtest/gtest.h>
#include <tessaro/frame_dropper.h>

#include <climits>
#include <cstdlib>

#include "textwriter_test_support.h"

namespace {

using tstest::TextWriterModule;

using tstest::RegString;

// Friendly names of the entries of a category with the text writer's class identifier.
std::vector<std::u16string> TextWriterEntries(REFCLSID category) {
    // Each match is kept, so a class registered twice under the category shows up as two names.
    std::vector<std::u16string> names;
    for (const tstest::CategoryEntry& e : tstest::CategoryEntries(category)) {
        if (e.clsid == CLSID_TsTextWriter) names.push_back(e.name);
    }
    return names;
}

// The module must refuse both a real class identifier that it does not serve and the null one.
// Only then is its own class requested, and the factory has to produce a working object, not just
// exist.
TEST(TextWriterModule, ClassObjectOnlyForTheTextWriter) {
    TextWriterModule module;
    ASSERT_TRUE(module.Loaded());
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(module.GetClassObject(CLSID_TsDropper, IID_IClassFactory, factory.AsVoidOut()),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(module.GetClassObject(CLSID_NULL, IID_IClassFactory, factory.AsVoidOut()),
              CLASS_E_CLASSNOTAVAILABLE);
    ASSERT_EQ(module.GetClassObject(CLSID_TsTextWriter, IID_IClassFactory, factory.AsVoidOut()),
              S_OK);
    ComPtr<ITextAdditor> text;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_ITextAdditor, text.AsVoidOut()), S_OK);
}

TEST(TextWriterModule, InterfacesOfTheFilter) {
    TextWriterModule module;
    ASSERT_TRUE(module.Loaded());
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(module.CreateOverlay(&filter), S_OK);
    // A null result pointer has to be reported as E_POINTER, not written through.
    EXPECT_EQ(filter->QueryInterface(IID_ITextAdditor, nullptr), E_POINTER);
    ComPtr<ITextAdditor> text;
    ASSERT_EQ(filter.As(IID_ITextAdditor, &text), S_OK);
    // The queries start from ITextAdditor, not from the filter pointer, to show that the custom
    // interface leads back to the others, as COM requires.
    for (const GUID* iid :
         {&IID_IUnknown, &IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IAMovieSetup}) {
        ComPtr<IUnknown> p;
        EXPECT_EQ(text->QueryInterface(*iid, p.AsVoidOut()), S_OK);
    }
    // COM identity: IUnknown asked for through different interfaces of one object must be the same
    // pointer, so the raw addresses are compared.
    ComPtr<IUnknown> a, b;
    filter->QueryInterface(IID_IUnknown, a.AsVoidOut());
    text->QueryInterface(IID_IUnknown, b.AsVoidOut());
    EXPECT_EQ(a.Get(), b.Get()) << "one identity";
    CLSID clsid;
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TsTextWriter);
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(filter.As(IID_IAMovieSetup, &setup), S_OK);
    // S_FALSE is a success code, so a check with SUCCEEDED would not tell it from S_OK.
    EXPECT_EQ(setup->Register(), S_FALSE) << "the filter has no setup data of its own";
    // Values are stored unchecked.
    EXPECT_EQ(text->SetFont(u"Arial", -5, 0x7FFF), S_OK);
    // The extreme coordinates are only stored here; no graph runs, so nothing is drawn with them.
    EXPECT_EQ(text->SetText(u"x", INT32_MIN, INT32_MAX, 0x12345678), S_OK);
    EXPECT_EQ(text->SetBackgroundColor(0), S_OK);
    EXPECT_EQ(text->ClearText(), S_OK);
    // Clearing when there is no text left is a success too.
    EXPECT_EQ(text->ClearText(), S_OK);
}

TEST(TextWriterModule, RegistersThroughTsregsvrAndCreatesThroughTheRegistry) {
    TsRegisterDirectShowClasses();
    // This must come before the first registry use: it sets TS_REGISTRY in this process's
    // environment, and both the tsregsvr run and the lookups below are meant to use that database.
    tstest::TempRegistry registry;
    std::string out;
    ASSERT_EQ(tstest::RunRegsvr({TEXTWRITER_MODULE}, &out), 0) << out;
    const std::u16string key = u"CLSID\\" + TsGuidToWString(CLSID_TsTextWriter);
    char full[PATH_MAX];
    // The registered path is expected to be absolute and resolved, whatever form TEXTWRITER_MODULE
    // has, so the expected value goes through realpath, whose buffer must hold PATH_MAX bytes.
    ASSERT_NE(realpath(TEXTWRITER_MODULE, full), nullptr);
    EXPECT_EQ(RegString(key, nullptr), u"Tessaro Text Writer Filter");
    EXPECT_EQ(RegString(key + u"\\InprocServer32", nullptr), TsUtf8ToUtf16(full));
    EXPECT_EQ(RegString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    // Comparing the whole list also proves that the filter is entered only once.
    EXPECT_EQ(TextWriterEntries(CLSID_LegacyAmFilterCategory),
              std::vector<std::u16string>{u"Tessaro Text Writer Filter"});

    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_TsTextWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.AsVoidOut()),
              S_OK);
    ComPtr<ITextAdditor> text;
    EXPECT_EQ(filter.As(IID_ITextAdditor, &text), S_OK);
    // Both references are dropped before the module is unregistered and unused libraries are
    // freed, since a live object must keep its module loaded.
    text.Reset();
    filter.Reset();

    ASSERT_EQ(tstest::RunRegsvr({"-u", TEXTWRITER_MODULE}, &out), 0) << out;
    EXPECT_EQ(RegString(key, nullptr), u"");
    EXPECT_TRUE(TextWriterEntries(CLSID_LegacyAmFilterCategory).empty());
    // A delay of 0 asks for unused modules to be unloaded at once, so the creation below cannot
    // lean on one left loaded and has to depend on the registry.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(CoCreateInstance(CLSID_TsTextWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.AsVoidOut()),
              REGDB_E_CLASSNOTREG);
}

}  // namespace
