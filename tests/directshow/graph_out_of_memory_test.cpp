// The graph's entry points when memory runs out: E_OUTOFMEMORY, never an exception out of the
// call, and nothing left half done. A binary of its own: it replaces the global operator new so
// that the calls under test find every allocation failing.
#include <gtest/gtest.h>
#include <tscom/entry_point.h>
#include <tsdshow/dshow.h>

#include <functional>
#include <stdexcept>

#include "failing_allocator.h"
#include "fake_filters.h"
#include "temp_registry.h"

using namespace testing_dshow;

namespace {

using tstest::WithoutMemory;

HRESULT Throwing(bool badAlloc) try {
    if (badAlloc) throw std::bad_alloc();
    throw std::logic_error("a fault of the code");
} catch (...) {
    return TsEntryPointFailure();
}

TEST(EntryPointFailure, AllocationFailureIsOutOfMemoryAndOtherFaultsGoOn) {
    EXPECT_EQ(Throwing(true), E_OUTOFMEMORY);
    EXPECT_THROW(Throwing(false), std::logic_error);
}

TEST(GraphOutOfMemory, CallsFailWithOutOfMemoryAndChangeNothing) {
    ComPtr<IGraphBuilder> graph = Create<IGraphBuilder>(CLSID_FilterGraph, IID_IGraphBuilder);
    ASSERT_TRUE(graph);
    ComPtr<IMediaControl> control;
    ASSERT_EQ(graph.As(IID_IMediaControl, &control), S_OK);
    // Without a call log, so that the filters themselves do not allocate in their calls.
    ComPtr<TestFilter> source = TestFilter::Make(nullptr, "source", 0, 1);
    ComPtr<TestFilter> renderer = TestFilter::Make(nullptr, "renderer", 1, 0);

    EXPECT_EQ(WithoutMemory([&] { return graph->AddFilter(source.Get(), u"source"); }),
              E_OUTOFMEMORY);
    ComPtr<IBaseFilter> found;
    EXPECT_EQ(graph->FindFilterByName(u"source", found.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);

    ASSERT_EQ(graph->AddFilter(source.Get(), u"source"), S_OK);
    ASSERT_EQ(graph->AddFilter(renderer.Get(), u"renderer"), S_OK);
    ASSERT_EQ(graph->ConnectDirect(source->Pin(0), renderer->Pin(0), nullptr), S_OK);
    ComPtr<IEnumFilters> filters;
    EXPECT_EQ(WithoutMemory([&] { return graph->EnumFilters(filters.ReleaseAndGetAddressOf()); }),
              E_OUTOFMEMORY);
    EXPECT_EQ(WithoutMemory([&] { return control->Run(); }), E_OUTOFMEMORY);
    OAFilterState state = State_Running;
    EXPECT_EQ(control->GetState(0, &state), S_OK);
    EXPECT_EQ(state, State_Stopped);
    EXPECT_EQ(WithoutMemory([&] { return graph->RemoveFilter(renderer.Get()); }), E_OUTOFMEMORY);

    // With memory again the graph works as before.
    EXPECT_EQ(control->Run(), S_OK);
    EXPECT_EQ(control->Stop(), S_OK);
    EXPECT_EQ(graph->RemoveFilter(renderer.Get()), S_OK);
}

// The runtime's other objects: each call below allocates (a name, a list, a registry key), and
// gives E_OUTOFMEMORY when that fails, then works with memory again.
TEST(RuntimeOutOfMemory, EntryPointsFailWithOutOfMemoryAndWorkAfterwards) {
    tstest::TempRegistry registry;
    ComPtr<IBaseFilter> renderer = Create<IBaseFilter>(CLSID_NullRenderer, IID_IBaseFilter);
    ComPtr<IBaseFilter> grabber = Create<IBaseFilter>(CLSID_SampleGrabber, IID_IBaseFilter);
    ComPtr<IBaseFilter> tee = Create<IBaseFilter>(CLSID_SmartTee, IID_IBaseFilter);
    ComPtr<IReferenceClock> clock = Create<IReferenceClock>(CLSID_SystemClock, IID_IReferenceClock);
    ComPtr<IFilterMapper2> mapper = Create<IFilterMapper2>(CLSID_FilterMapper2, IID_IFilterMapper2);
    ComPtr<ICreateDevEnum> devices =
        Create<ICreateDevEnum>(CLSID_SystemDeviceEnum, IID_ICreateDevEnum);
    ASSERT_TRUE(renderer && grabber && tee && clock && mapper && devices);

    // The clock's timer thread is started by a first advise, so that the one under test only
    // stores its request.
    auto later = [&] {
        REFERENCE_TIME now = 0;
        clock->GetTime(&now);
        return now + 600000000;  // a minute away: never due in the test
    };
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    DWORD_PTR cookie = 0;
    ASSERT_EQ(clock->AdviseTime(later(), 0, HEVENT(event), &cookie), S_OK);
    ASSERT_EQ(clock->Unadvise(cookie), S_OK);

    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = MERIT_NORMAL;
    const char16_t* longName = u"A filter name longer than any short-string buffer";

    struct Case {
        const char* name;
        std::function<HRESULT()> call;
    };
    const Case cases[] = {
        {"null renderer joins under a name",
         [&] { return renderer->JoinFilterGraph(nullptr, longName); }},
        {"smart tee joins under a name", [&] { return tee->JoinFilterGraph(nullptr, longName); }},
        {"sample grabber lists its pins",
         [&] {
             ComPtr<IEnumPins> pins;
             return grabber->EnumPins(pins.ReleaseAndGetAddressOf());
         }},
        {"smart tee lists its pins",
         [&] {
             ComPtr<IEnumPins> pins;
             return tee->EnumPins(pins.ReleaseAndGetAddressOf());
         }},
        {"clock stores an advise",
         [&] {
             DWORD_PTR c = 1;
             HRESULT hr = clock->AdviseTime(later(), 0, HEVENT(event), &c);
             if (SUCCEEDED(hr))
                 clock->Unadvise(c);
             else if (c != 0)
                 return E_UNEXPECTED;  // no cookie for a failed advise
             return hr;
         }},
        {"mapper registers a filter",
         [&] {
             return mapper->RegisterFilter(CLSID_NullRenderer, longName, nullptr,
                                           &CLSID_VideoInputDeviceCategory, nullptr, &rf2);
         }},
        {"device enumerator lists a category",
         [&] {
             ComPtr<IEnumMoniker> monikers;
             return devices->CreateClassEnumerator(CLSID_VideoInputDeviceCategory,
                                                   monikers.ReleaseAndGetAddressOf(), 0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(WithoutMemory(c.call), E_OUTOFMEMORY);
        EXPECT_EQ(c.call(), S_OK);
    }
    CloseHandle(event);
}

}  // namespace
