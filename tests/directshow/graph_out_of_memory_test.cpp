// The graph's entry points when memory runs out: E_OUTOFMEMORY, never an exception out of the
// call, and nothing left half done. A binary of its own: it replaces the global operator new so
// that the calls under test find every allocation failing.
#include <gtest/gtest.h>
#include <tscom/entry_point.h>
#include <tsdshow/dshow.h>

#include <stdexcept>

#include "failing_allocator.h"
#include "fake_filters.h"

using namespace testing_dshow;

namespace {

// Runs call with every allocation of this thread failing.
template <class Call>
HRESULT WithoutMemory(Call call) {
    tstest::FailAllocations(true);
    const HRESULT hr = call();
    tstest::FailAllocations(false);
    return hr;
}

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

}  // namespace
