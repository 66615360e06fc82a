// The TsDropper module as a COM server: its class factory and exports, its interfaces, and
// registration through tsregsvr into a registry of the test's own, then creation through it.
#include <gtest/gtest.h>

#include "dropper_test_support.h"
#include "test_source_ids.h"

namespace {

using tstest::DropperModule;

// Checks the dropper module from the inside out. The first two tests load the module by path and
// call its exports and class factory directly, so they need no registration. The tests on the
// Registered fixture run tsregsvr first and then create filters by CLSID, up to a running graph of
// counter source, dropper and sample grabber. CanUnloadNow reports objects, factories and locks
// together, so references must be dropped in step with the answers expected from it.
TEST(DropperModule, ClassObjectOnlyForTheDropperAndOnlyAsAFactory) {
    DropperModule module;
    ASSERT_TRUE(module.Loaded());
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(
        module.GetClassObject(CLSID_TsTestCounterSource, IID_IClassFactory, factory.AsVoidOut()),
        CLASS_E_CLASSNOTAVAILABLE);
    // The class is right here and the interface wrong, so the refusal differs from the one for an
    // unknown class.
    EXPECT_EQ(module.GetClassObject(CLSID_TsDropper, IID_IBaseFilter, factory.AsVoidOut()),
              E_NOINTERFACE);
    ASSERT_EQ(module.GetClassObject(CLSID_TsDropper, IID_IClassFactory, factory.AsVoidOut()), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "a factory is alive";

    // Aggregation only through IUnknown.
    struct Outer final : IUnknown {
        // An outer object that only counts. It lives on the stack, so Release must not delete it,
        // and refs starts at 1 for the test's own hold.
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
        ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
        ULONG STDMETHODCALLTYPE Release() override { return --refs; }
        ULONG refs = 1;
    } outer;
    ComPtr<IFrameDropper> dropper;
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IFrameDropper, dropper.AsVoidOut()),
              CLASS_E_NOAGGREGATION);
    ComPtr<IUnknown> inner;
    // The pointer returned for an aggregate is the inner object's own IUnknown, which does not
    // forward to outer. Holding it keeps the dropper alive.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, inner.AsVoidOut()), S_OK);
    ASSERT_EQ(inner->QueryInterface(IID_IFrameDropper, dropper.AsVoidOut()), S_OK);
    // Read after QueryInterface, because the reference held in dropper may already be counted on
    // outer. Only the change from here on matters.
    ULONG before = outer.refs;
    dropper->AddRef();
    EXPECT_EQ(outer.refs, before + 1) << "the aggregated interface counts on the outer object";
    dropper->Release();
    // The interface goes before inner: releasing inner first would destroy the object that dropper
    // still points into.
    dropper.Reset();
    inner.Reset();

    // With the aggregate already released and the factory dropped next, the lock is the one thing
    // left to keep the module in use.
    factory->LockServer(TRUE);
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "the server is locked";
    // A new factory undoes a lock taken through another one, so the lock count must belong to the
    // module and not to a factory object.
    ASSERT_EQ(module.GetClassObject(CLSID_TsDropper, IID_IClassFactory, factory.AsVoidOut()), S_OK);
    factory->LockServer(FALSE);
    factory.Reset();
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
}

TEST(DropperModule, InterfacesOfTheFilter) {
    DropperModule module;
    ASSERT_TRUE(module.Loaded());
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(module.CreateDropper(&filter), S_OK);
    EXPECT_EQ(module.CanUnloadNow(), S_FALSE) << "a filter is alive";
    ComPtr<IFrameDropper> dropper;
    ASSERT_EQ(filter.As(IID_IFrameDropper, &dropper), S_OK);
    // Asked through IFrameDropper, not IBaseFilter, so the custom interface is shown to lead back
    // to the filter's others.
    for (const GUID* iid :
         {&IID_IUnknown, &IID_IBaseFilter, &IID_IMediaFilter, &IID_IPersist, &IID_IAMovieSetup}) {
        ComPtr<IUnknown> p;
        EXPECT_EQ(dropper->QueryInterface(*iid, p.AsVoidOut()), S_OK);
    }
    ComPtr<IUnknown> a, b;
    filter->QueryInterface(IID_IUnknown, a.AsVoidOut());
    dropper->QueryInterface(IID_IUnknown, b.AsVoidOut());
    EXPECT_EQ(a.Get(), b.Get()) << "one identity";
    EXPECT_EQ(filter->QueryInterface(IID_IFrameDropper, nullptr), E_POINTER);
    ComPtr<IUnknown> none;
    EXPECT_EQ(filter->QueryInterface(IID_ISampleGrabber, none.AsVoidOut()), E_NOINTERFACE);
    CLSID clsid;
    ASSERT_EQ(filter->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TsDropper);
    ComPtr<IAMovieSetup> setup;
    ASSERT_EQ(filter.As(IID_IAMovieSetup, &setup), S_OK);
    EXPECT_EQ(setup->Register(), S_FALSE) << "the filter has no setup data of its own";
    EXPECT_EQ(setup->Unregister(), S_FALSE);
    // Even the most negative interval is accepted without an error. The test does not look at what
    // is stored.
    EXPECT_EQ(dropper->SetFrameInterval(INT32_MIN), S_OK);
    FILTER_INFO info;
    ASSERT_EQ(filter->QueryFilterInfo(&info), S_OK);
    // The filter has joined no graph, so there is also no graph reference for the caller to
    // release.
    EXPECT_EQ(info.pGraph, nullptr);
}

// The registry member is constructed before SetUp runs, so the classes are registered with the
// temporary registry already in place. GoogleTest builds a new fixture for each test.
struct Registered : ::testing::Test {
    void SetUp() override { TsRegisterDirectShowClasses(); }
    tstest::TempRegistry registry;
};

TEST_F(Registered, RegistersClassAndFilterAndRemovesThemAgain) {
    std::string out;
    ASSERT_EQ(tstest::RunRegsvr({DROPPER_MODULE}, &out), 0) << out;
    const std::u16string key = tstest::ClassKey(CLSID_TsDropper);
    EXPECT_EQ(tstest::RegString(key, nullptr), u"Tessaro Time Dropper Filter");
    EXPECT_EQ(tstest::RegString(key + u"\\InprocServer32", nullptr),
              tstest::ModulePath(DROPPER_MODULE));
    EXPECT_EQ(tstest::RegString(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");

    // Registering again replaces the filter's entry instead of adding one.
    ASSERT_EQ(tstest::RunRegsvr({DROPPER_MODULE}, &out), 0) << out;
    // The category may list other filters, so entries are matched by CLSID. A second entry left by
    // the repeated registration would make this 2.
    int found = 0;
    for (const auto& e : tstest::CategoryEntries(CLSID_LegacyAmFilterCategory)) {
        if (e.clsid != CLSID_TsDropper) continue;
        ++found;
        EXPECT_EQ(e.name, u"Tessaro Time Dropper Filter");
    }
    EXPECT_EQ(found, 1);

    // The registry now leads CoCreateInstance to the module.
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(CoCreateInstance(CLSID_TsDropper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.AsVoidOut()),
              S_OK);
    ComPtr<IFrameDropper> dropper;
    EXPECT_EQ(filter.As(IID_IFrameDropper, &dropper), S_OK);
    // Both references must go before the module can report itself unused and be unloaded further
    // down.
    dropper.Reset();
    filter.Reset();

    ASSERT_EQ(tstest::RunRegsvr({"-u", DROPPER_MODULE}, &out), 0) << out;
    EXPECT_FALSE(tstest::RegKeyExists(key));
    for (const auto& e : tstest::CategoryEntries(CLSID_LegacyAmFilterCategory)) {
        EXPECT_NE(e.clsid, CLSID_TsDropper);
    }
    // A delay of 0 asks COM to drop unused servers at once, so the creation below does not lean on
    // a module that is still loaded.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_EQ(CoCreateInstance(CLSID_TsDropper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               filter.AsVoidOut()),
              REGDB_E_CLASSNOTREG);
    // Unregistering what is not registered is no failure.
    EXPECT_EQ(tstest::RunRegsvr({"-u", DROPPER_MODULE}, &out), 0) << out;
}

TEST_F(Registered, GraphFromRegisteredModulesSeesOneSampleInN) {
    std::string out;
    ASSERT_EQ(tstest::RunRegsvr({COUNTER_SOURCE_MODULE, DROPPER_MODULE}, &out), 0) << out;
    ComPtr<IGraphBuilder> graph;
    ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                               graph.AsVoidOut()),
              S_OK);
    ComPtr<IBaseFilter> source, dropper, grabberFilter;
    ASSERT_EQ(CoCreateInstance(CLSID_TsTestCounterSource, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IBaseFilter, source.AsVoidOut()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_TsDropper, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               dropper.AsVoidOut()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_SampleGrabber, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                               grabberFilter.AsVoidOut()),
              S_OK);
    ComPtr<ISampleGrabber> grabber;
    ASSERT_EQ(grabberFilter.As(IID_ISampleGrabber, &grabber), S_OK);
    tstest::GrabberRecorder recorder;
    // Mode 0 selects SampleCB, the method the recorder overrides. The recorder is a local object,
    // so the callback is cleared again before the test ends.
    grabber->SetCallback(&recorder, 0);
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(dropper.Get(), u"Dropper"), S_OK);
    ASSERT_EQ(graph->AddFilter(grabberFilter.Get(), u"Grabber"), S_OK);
    // Indexed by filter, then by PIN_DIRECTION: PINDIR_INPUT is 0 and PINDIR_OUTPUT is 1. A
    // direction the filter lacks stays null.
    IPin* pins[3][2] = {};
    IBaseFilter* filters[3] = {source.Get(), dropper.Get(), grabberFilter.Get()};
    for (int f = 0; f < 3; ++f) {
        ComPtr<IEnumPins> e;
        ASSERT_EQ(filters[f]->EnumPins(e.ReleaseAndGetAddressOf()), S_OK);
        IPin* p = nullptr;
        while (e->Next(1, &p, nullptr) == S_OK) {
            PIN_DIRECTION d;
            p->QueryDirection(&d);
            // The pointer is kept without a reference. It stays usable because the ComPtrs above
            // hold the filters that own the pins.
            pins[f][d] = p;
            p->Release();
        }
    }
    ASSERT_EQ(graph->Connect(pins[0][PINDIR_OUTPUT], pins[1][PINDIR_INPUT]), S_OK);
    ASSERT_EQ(graph->Connect(pins[1][PINDIR_OUTPUT], pins[2][PINDIR_INPUT]), S_OK);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
    ASSERT_EQ(control->Run(), S_OK);
    // At one sample in ten, five arrivals mean the source has delivered at least fifty, numbers 0
    // to 49.
    ASSERT_TRUE(recorder.WaitFor(5));
    // Stopping first ends the stream before the numbers are read. More than five may have arrived
    // by then, so the loop below runs over whatever was recorded.
    ASSERT_EQ(control->Stop(), S_OK);
    grabber->SetCallback(nullptr, 0);
    auto numbers = recorder.Numbers();
    // No interval was set, so this is the default of one in ten, and the last of each ten passes:
    // 9 for i = 0, 19 for i = 1, 49 for i = 4.
    for (size_t i = 0; i < numbers.size(); ++i) EXPECT_EQ(numbers[i], LONG(i * 10 + 9));
    for (IBaseFilter* f : filters) graph->RemoveFilter(f);
}

}  // namespace
