// CMemAllocator held through IMemAllocator, and the samples it hands out: properties, commit
// and decommit, waits, lifetime, and the samples' times, flags and length.
#include <gtest/gtest.h>
#include <tsbase/streams.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "test_filters.h"

namespace {

// An allocator as a filter would make it, held through IMemAllocator.
struct AllocatorFixture : ::testing::Test {
    void SetUp() override {
        HRESULT hr = S_OK;
        auto* obj = new CMemAllocator(NAME("test allocator"), nullptr, &hr);
        ASSERT_EQ(hr, S_OK);
        // A new object has no references yet. This query takes the first one, so alloc is the sole
        // owner and resetting it can end the allocator.
        ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_IMemAllocator, alloc.AsVoidOut()), S_OK);
    }
    HRESULT Set(LONG count, LONG size, LONG align = 1, LONG prefix = 0) {
        ALLOCATOR_PROPERTIES req = {count, size, align, prefix};
        return alloc->SetProperties(&req, &actual);
    }
    ComPtr<IMemAllocator> alloc;
    ALLOCATOR_PROPERTIES actual{};
};

TEST_F(AllocatorFixture, PropertiesRoundToAlignment) {
    // An alignment must be a power of two, so 3 is refused, and so is 0.
    EXPECT_EQ(Set(2, 10, 3), VFW_E_BADALIGN);
    EXPECT_EQ(Set(2, 10, 0), VFW_E_BADALIGN);
    // 4 + 10 = 14 rounds up to 16, and taking off the prefix leaves 12. Without a prefix, 20
    // rounds up to 32 below.
    ASSERT_EQ(Set(2, 10, 16, 4), S_OK);
    EXPECT_EQ(actual.cbBuffer, 12) << "prefix + buffer is a multiple of the alignment";
    ASSERT_EQ(Set(2, 20, 16), S_OK);
    EXPECT_EQ(actual.cbBuffer, 32);
    EXPECT_EQ(actual.cBuffers, 2);
    ASSERT_EQ(alloc->Commit(), S_OK);
    EXPECT_EQ(Set(1, 1), VFW_E_ALREADY_COMMITTED);
    ComPtr<IMediaSample> s;
    ASSERT_EQ(alloc->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
    BYTE* p = nullptr;
    s->GetPointer(&p);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(s->GetSize(), 32);
    // The sample is still out, so its memory cannot be freed yet and the properties stay locked.
    // The refusal changes from already committed to buffers outstanding, and ends once s is
    // released.
    alloc->Decommit();
    EXPECT_EQ(Set(1, 1), VFW_E_BUFFERS_OUTSTANDING);
    s.Reset();
    EXPECT_EQ(Set(1, 1), S_OK);
}

TEST_F(AllocatorFixture, GetBufferNeedsCommitAndHonoursNoWait) {
    ComPtr<IMediaSample> a, b;
    EXPECT_EQ(alloc->Commit(), VFW_E_SIZENOTSET);
    ASSERT_EQ(Set(1, 8), S_OK);
    EXPECT_EQ(alloc->GetBuffer(a.ReleaseAndGetAddressOf(), nullptr, nullptr, 0),
              VFW_E_NOT_COMMITTED);
    ASSERT_EQ(alloc->Commit(), S_OK);
    ASSERT_EQ(alloc->GetBuffer(a.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
    // The only buffer is held by a. Without AM_GBF_NOWAIT this call would block for good, as no
    // other thread could return it.
    EXPECT_EQ(alloc->GetBuffer(b.ReleaseAndGetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT),
              VFW_E_TIMEOUT);
    IMediaSample* first = a.Get();
    a.Reset();
    ASSERT_EQ(alloc->GetBuffer(b.ReleaseAndGetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT), S_OK);
    EXPECT_EQ(b.Get(), first) << "the sample came back to the free list";
}

TEST_F(AllocatorFixture, BlockedGetBufferReturnsWhenDecommitted) {
    ASSERT_EQ(Set(1, 8), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    ComPtr<IMediaSample> held;
    ASSERT_EQ(alloc->GetBuffer(held.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
    // Starts as success, so the failure checked later can only have come from GetBuffer.
    std::atomic<HRESULT> result{S_OK};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        IMediaSample* s = nullptr;
        result = alloc->GetBuffer(&s, nullptr, nullptr, 0);
        if (s) s->Release();
        done = true;
    });
    // Gives the waiter time to block. If it is slower than this, GetBuffer finds the allocator
    // already decommitted and gives the same error, so the test does not fail by chance.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done.load()) << "GetBuffer must wait while every buffer is out";
    // Has to come before join: the held sample is not returned until later, so only this can wake
    // the waiter.
    alloc->Decommit();
    waiter.join();
    EXPECT_EQ(result.load(), VFW_E_NOT_COMMITTED);
    // Committing again while the sample is still out keeps the same buffers.
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* first = held.Get();
    held.Reset();
    ASSERT_EQ(alloc->GetBuffer(held.ReleaseAndGetAddressOf(), nullptr, nullptr, AM_GBF_NOWAIT),
              S_OK);
    EXPECT_EQ(held.Get(), first);
}

TEST_F(AllocatorFixture, OutstandingSampleKeepsAllocatorAlive) {
    // Counted while the allocator is alive, so before - 1 at the end means that it has gone.
    LONG before = CBaseObject::ObjectsActive();
    ASSERT_EQ(Set(1, 8), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    IMediaSample* s = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&s, nullptr, nullptr, 0), S_OK);
    alloc.Reset();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before) << "the sample holds the allocator";
    BYTE* p = nullptr;
    s->GetPointer(&p);
    // Index 7 is the last byte of the 8-byte buffer.
    p[7] = 1;  // still valid memory
    s->Release();
    EXPECT_EQ(CBaseObject::ObjectsActive(), before - 1);
}

TEST_F(AllocatorFixture, SampleTimesFlagsAndLength) {
    ASSERT_EQ(Set(1, 8), S_OK);
    ASSERT_EQ(alloc->Commit(), S_OK);
    REFERENCE_TIME t0 = 5, t1 = 9;
    ComPtr<IMediaSample> s;
    ASSERT_EQ(alloc->GetBuffer(s.ReleaseAndGetAddressOf(), &t0, &t1, 0), S_OK);
    REFERENCE_TIME a = 0, b = 0;
    EXPECT_EQ(s->GetTime(&a, &b), S_OK);
    EXPECT_EQ(a, 5);
    EXPECT_EQ(b, 9);
    // With a start but no stop, GetTime still succeeds with its own code and sets the end to start
    // + 1, here 5 + 1 = 6.
    s->SetTime(&t0, nullptr);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_S_NO_STOP_TIME);
    EXPECT_EQ(b, 6);
    s->SetTime(nullptr, nullptr);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
    EXPECT_EQ(s->GetActualDataLength(), 8);
    // The buffer holds 8 bytes, so 9 is refused while 3 is accepted.
    EXPECT_EQ(s->SetActualDataLength(9), VFW_E_BUFFER_OVERFLOW);
    EXPECT_EQ(s->SetActualDataLength(3), S_OK);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    s->SetSyncPoint(TRUE);
    s->SetDiscontinuity(TRUE);
    EXPECT_EQ(s->IsSyncPoint(), S_OK);
    AM_MEDIA_TYPE* pmt = nullptr;
    EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
    CMediaType mt = tstest::VideoType();
    s->SetMediaType(&mt);
    // S_OK comes with a copy that the caller must free by DeleteMediaType. Without an attached
    // type the answer is S_FALSE, as above.
    ASSERT_EQ(s->GetMediaType(&pmt), S_OK);
    EXPECT_TRUE(mt == *static_cast<CMediaType*>(pmt));
    DeleteMediaType(pmt);
    // Back in the allocator, the sample forgets flags and type, and is whole again.
    s.Reset();
    // The allocator has a single buffer, so this is the same sample again and anything left over
    // from its first use would show.
    ASSERT_EQ(alloc->GetBuffer(s.ReleaseAndGetAddressOf(), nullptr, nullptr, 0), S_OK);
    EXPECT_EQ(s->IsSyncPoint(), S_FALSE);
    EXPECT_EQ(s->IsDiscontinuity(), S_FALSE);
    EXPECT_EQ(s->GetMediaType(&pmt), S_FALSE);
    EXPECT_EQ(s->GetActualDataLength(), 8);
    EXPECT_EQ(s->GetTime(&a, &b), VFW_E_SAMPLE_TIME_NOT_SET);
}

}  // namespace
