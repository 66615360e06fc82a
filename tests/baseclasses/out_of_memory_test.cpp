// The base classes' module entry points and allocator when memory runs out: each allocation of
// the call fails in turn, and the call answers E_OUTOFMEMORY (or succeeds), never with an
// exception. A binary of its own: it replaces the global operator new, and it is a module of
// one class (the counter source) for the class factory and the registration.
#include <gtest/gtest.h>
#include <tsbase/streams.h>

#include <new>

#include "failing_allocator.h"
#include "temp_registry.h"
#include "test_filters.h"

namespace {

DEFINE_GUID(CLSID_TsTestMemorySource, 0x3a52b1c4, 0x1f0e, 0x4c2a, 0x8e, 0x61, 0x7d, 0x04, 0x91,
            0x5b, 0x2c, 0x11);

CUnknown* CreateSource(LPUNKNOWN outer, HRESULT* phr) {
    auto* source = new (std::nothrow) tstest::CounterSource(phr, outer, CLSID_TsTestMemorySource);
    if (!source && phr) *phr = E_OUTOFMEMORY;
    return source;
}

const AMOVIESETUP_MEDIATYPE sudTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_RGB32}};
const AMOVIESETUP_PIN sudPins[] = {
    {u"Out", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudTypes}};
const AMOVIESETUP_FILTER sudSource = {&CLSID_TsTestMemorySource, u"Tessaro Test Memory Source",
                                      MERIT_DO_NOT_USE, 1, sudPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Tessaro Test Memory Source", &CLSID_TsTestMemorySource, CreateSource, nullptr, &sudSource}};
int g_cTemplates = 1;

namespace {

// Runs call once for each of its allocations failing in turn (the first, the second, ...)
// until it runs with none failing, which must succeed. Every other run must give
// E_OUTOFMEMORY; an exception ends the test program. Returns how many runs failed.
template <class Call>
int FailEachAllocation(Call call, int most = 2000) {
    int failed = 0;
    for (int n = 0; n < most; ++n) {
        tstest::FailAllocationsAfter(n);
        const HRESULT hr = call();
        tstest::FailAllocations(false);
        if (hr == S_OK) return failed;
        EXPECT_EQ(hr, E_OUTOFMEMORY) << "with allocation " << n << " failing";
        ++failed;
    }
    ADD_FAILURE() << "still failing after " << most << " allocations";
    return failed;
}

TEST(BaseClassesOutOfMemory, ClassFactoryCreatesOrSaysOutOfMemory) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(DllGetClassObject(CLSID_TsTestMemorySource, IID_IClassFactory, factory.AsVoidOut()),
              S_OK);
    const int failed = FailEachAllocation([&] {
        ComPtr<IBaseFilter> filter;
        return factory->CreateInstance(nullptr, IID_IBaseFilter, filter.AsVoidOut());
    });
    EXPECT_GT(failed, 1);  // the filter's own object and what its constructor allocates
    EXPECT_GE(FailEachAllocation([] {
                  ComPtr<IClassFactory> f;
                  return DllGetClassObject(CLSID_TsTestMemorySource, IID_IClassFactory,
                                           f.AsVoidOut());
              }),
              1);
}

TEST(BaseClassesOutOfMemory, RegistrationSaysOutOfMemory) {
    tstest::TempRegistry registry;
    EXPECT_GT(FailEachAllocation([] { return AMovieDllRegisterServer2(TRUE); }), 1);
    EXPECT_GT(FailEachAllocation([] { return AMovieDllRegisterServer2(FALSE); }), 1);
}

TEST(BaseClassesOutOfMemory, AllocatorCommitSaysOutOfMemoryAndCommitsLater) {
    HRESULT hr = S_OK;
    auto* allocator = new CMemAllocator(NAME("allocator"), nullptr, &hr);
    ASSERT_EQ(hr, S_OK);
    allocator->NonDelegatingAddRef();
    ALLOCATOR_PROPERTIES want{4, 4096, 1, 0}, got{};
    ASSERT_EQ(allocator->SetProperties(&want, &got), S_OK);
    EXPECT_GT(FailEachAllocation([&] {
                  HRESULT c = allocator->Commit();
                  if (c == S_OK) return allocator->Decommit();
                  return c;
              }),
              1);
    ASSERT_EQ(allocator->Commit(), S_OK);
    IMediaSample* sample = nullptr;
    EXPECT_EQ(allocator->GetBuffer(&sample, nullptr, nullptr, 0), S_OK);
    ASSERT_NE(sample, nullptr);
    sample->Release();
    EXPECT_EQ(allocator->Decommit(), S_OK);
    allocator->NonDelegatingRelease();
}

}  // namespace
