// Memory buffers: lengths, nested locks, and the reuse of released large blocks.
#include <gtest/gtest.h>
#include <tsmf/mf.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(MfMemoryBuffer, LengthsAndNestedLocks) {
    IMFMediaBuffer* raw = nullptr;
    ASSERT_EQ(MFCreateMemoryBuffer(307200, &raw), S_OK);
    auto buffer = ComPtr<IMFMediaBuffer>::Attach(raw);
    DWORD max = 0, current = 99;
    EXPECT_EQ(buffer->GetMaxLength(&max), S_OK);
    EXPECT_EQ(max, 307200u);
    EXPECT_EQ(buffer->GetCurrentLength(&current), S_OK);
    EXPECT_EQ(current, 0u);
    EXPECT_EQ(buffer->SetCurrentLength(307201), E_INVALIDARG);
    EXPECT_EQ(buffer->SetCurrentLength(307200), S_OK);

    BYTE* a = nullptr;
    BYTE* b = nullptr;
    ASSERT_EQ(buffer->Lock(&a, &max, &current), S_OK);
    EXPECT_EQ(current, 307200u);
    ASSERT_NE(a, nullptr);
    a[0] = 1;
    a[307199] = 2;  // the whole length is writable
    ASSERT_EQ(buffer->Lock(&b, nullptr, nullptr), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);
}

// A host makes one large buffer per frame: a released one's memory serves the next buffer of
// its size, never one still alive, and a buffer of another size gets memory of its own.
TEST(MfMemoryBuffer, ReleasedLargeBlocksServeTheNextBufferOfTheirSize) {
    constexpr DWORD kFrame = 320 * 240 * 4;
    auto make = [](DWORD bytes) {
        IMFMediaBuffer* raw = nullptr;
        EXPECT_EQ(MFCreateMemoryBuffer(bytes, &raw), S_OK);
        return ComPtr<IMFMediaBuffer>::Attach(raw);
    };
    auto pointer = [](IMFMediaBuffer* b) {
        BYTE* data = nullptr;
        EXPECT_EQ(b->Lock(&data, nullptr, nullptr), S_OK);
        EXPECT_EQ(b->Unlock(), S_OK);
        return data;
    };
    auto first = make(kFrame);
    BYTE* firstData = pointer(first.Get());
    ASSERT_NE(firstData, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(firstData) % 64, 0u);
    std::memset(firstData, 0xAB, kFrame);
    first->SetCurrentLength(kFrame);
    first.Reset();

    auto second = make(kFrame);
    BYTE* secondData = pointer(second.Get());
    EXPECT_EQ(secondData, firstData);
    // The very block, not a new mapping at the same address (the kernel's would be zeroed) nor
    // a chunk malloc took back (it writes its list links at the start).
    EXPECT_EQ(secondData[0], 0xAB);
    EXPECT_EQ(secondData[15], 0xAB);
    EXPECT_EQ(secondData[kFrame - 1], 0xAB);
    DWORD max = 0, current = 1;
    ASSERT_EQ(second->Lock(nullptr, &max, &current), S_OK);
    second->Unlock();
    EXPECT_EQ(max, kFrame);
    EXPECT_EQ(current, 0u);  // a new buffer, whatever the memory held

    auto alive = make(kFrame);  // the kept block is taken: this one has its own
    EXPECT_NE(pointer(alive.Get()), pointer(second.Get()));
    auto other = make(kFrame * 2);
    EXPECT_NE(pointer(other.Get()), firstData);
    BYTE* otherData = pointer(other.Get());
    otherData[kFrame * 2 - 1] = 1;  // all of it is writable
}

}  // namespace
