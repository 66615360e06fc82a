// Attribute stores, media types, memory buffers, samples, image copy and start-up counting.
#include <gtest/gtest.h>
#include <tsmf/mf.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Exercises the in-memory Media Foundation objects through their COM interfaces: what they store,
// which error a wrong call gives, and that outputs stay untouched on failure. Most objects come as
// raw pointers from an MFCreate function and go to Adopt, which takes over the existing reference
// without adding one, so the ComPtr's end releases them. The start-up test works on a process-wide
// count instead, so its calls depend on their order and must end balanced.
template <typename T>
ComPtr<T> Adopt(T* p) {
    return ComPtr<T>::Attach(p);
}

// The two keys differ in their last byte alone, so a store comparing less than the whole GUID
// would mix them up.
DEFINE_GUID(kKeyA, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
DEFINE_GUID(kKeyB, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56);

TEST(MfAttributes, ValuesKeepTheirTypeAndMissingOrMistypedKeysLeaveTheOutputAlone) {
    IMFMediaType* raw = nullptr;
    ASSERT_EQ(MFCreateMediaType(&raw), S_OK);
    auto type = Adopt(raw);
    // Starts at a value no empty store would report, so the check proves that GetCount wrote its
    // output.
    UINT32 count = 99;
    ASSERT_EQ(type->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);

    UINT32 u32 = 7;
    EXPECT_EQ(type->GetUINT32(kKeyA, &u32), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(u32, 7u);

    // 0x140 is 320 and 0xF0 is 240: a frame size packed as width in the high half and height in
    // the low. Both halves must survive the round trip.
    ASSERT_EQ(type->SetUINT64(kKeyA, 0x00000140000000F0ull), S_OK);
    UINT64 u64 = 0;
    EXPECT_EQ(type->GetUINT64(kKeyA, &u64), S_OK);
    EXPECT_EQ(u64, 0x00000140000000F0ull);
    // There is no conversion between widths: asking for 32 bits of a 64-bit value fails, and u32
    // keeps its 7.
    EXPECT_EQ(type->GetUINT32(kKeyA, &u32), MF_E_INVALIDTYPE);
    EXPECT_EQ(u32, 7u);
    MF_ATTRIBUTE_TYPE kind{};
    EXPECT_EQ(type->GetItemType(kKeyA, &kind), S_OK);
    EXPECT_EQ(kind, MF_ATTRIBUTE_UINT64);

    // Setting again replaces value and type.
    ASSERT_EQ(type->SetUINT32(kKeyA, 800000), S_OK);
    EXPECT_EQ(type->GetUINT32(kKeyA, &u32), S_OK);
    EXPECT_EQ(u32, 800000u);
    EXPECT_EQ(type->GetUINT64(kKeyA, &u64), MF_E_INVALIDTYPE);

    ASSERT_EQ(type->SetGUID(kKeyB, MFVideoFormat_H264), S_OK);
    GUID g{};
    EXPECT_EQ(type->GetGUID(kKeyB, &g), S_OK);
    EXPECT_EQ(g, MFVideoFormat_H264);
    // kKeyB turns from a GUID into a double in place, so the count below is still two.
    ASSERT_EQ(type->SetDouble(kKeyB, 2.5), S_OK);
    double d = 0;
    EXPECT_EQ(type->GetDouble(kKeyB, &d), S_OK);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(type->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);

    EXPECT_EQ(type->DeleteItem(kKeyA), S_OK);
    // Deleting a key that is already gone also succeeds.
    EXPECT_EQ(type->DeleteItem(kKeyA), S_OK);
    EXPECT_EQ(type->GetUINT32(kKeyA, &u32), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(type->DeleteAllItems(), S_OK);
    EXPECT_EQ(type->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    // The store is empty here, so E_POINTER shows that the null output is reported ahead of the
    // missing key.
    EXPECT_EQ(type->GetUINT32(kKeyA, nullptr), E_POINTER);
}

TEST(MfAttributes, MediaTypeAnswersItsInterfacesAndMajorType) {
    IMFMediaType* raw = nullptr;
    ASSERT_EQ(MFCreateMediaType(&raw), S_OK);
    auto type = Adopt(raw);
    GUID major{};
    // The major type is an ordinary attribute: until MF_MT_MAJOR_TYPE is set, its getter fails
    // like any other missing key.
    EXPECT_EQ(type->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    EXPECT_EQ(type->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);

    ComPtr<IMFAttributes> attrs;
    EXPECT_EQ(type.As(IID_IMFAttributes, &attrs), S_OK);
    UINT32 count = 0;
    attrs->GetCount(&count);
    EXPECT_EQ(count, 1u);  // the same store
    ComPtr<IMFSample> notASample;
    // A refused query must leave the pointer empty, or the ComPtr would release something it does
    // not own.
    EXPECT_EQ(type.As(IID_IMFSample, &notASample), E_NOINTERFACE);
    EXPECT_FALSE(notASample);

    IMFAttributes* plain = nullptr;
    ASSERT_EQ(MFCreateAttributes(&plain, 4), S_OK);
    EXPECT_EQ(plain->SetUINT32(kKeyA, 1), S_OK);
    plain->Release();
}

TEST(MfMemoryBuffer, LengthsAndNestedLocks) {
    IMFMediaBuffer* raw = nullptr;
    // 307200 bytes is one 320x240 picture at 4 bytes a pixel. The size is capacity; the current
    // length starts at 0 until set.
    ASSERT_EQ(MFCreateMemoryBuffer(307200, &raw), S_OK);
    auto buffer = Adopt(raw);
    DWORD max = 0, current = 99;
    EXPECT_EQ(buffer->GetMaxLength(&max), S_OK);
    EXPECT_EQ(max, 307200u);
    EXPECT_EQ(buffer->GetCurrentLength(&current), S_OK);
    EXPECT_EQ(current, 0u);
    // One byte over the capacity is refused, the exact capacity is accepted.
    EXPECT_EQ(buffer->SetCurrentLength(307201), E_INVALIDARG);
    EXPECT_EQ(buffer->SetCurrentLength(307200), S_OK);

    BYTE* a = nullptr;
    BYTE* b = nullptr;
    ASSERT_EQ(buffer->Lock(&a, &max, &current), S_OK);
    EXPECT_EQ(current, 307200u);
    ASSERT_NE(a, nullptr);
    a[0] = 1;
    a[307199] = 2;  // the whole length is writable
    // A second lock gives the same address, and the two length outputs may be null.
    ASSERT_EQ(buffer->Lock(&b, nullptr, nullptr), S_OK);
    EXPECT_EQ(a, b);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    EXPECT_EQ(buffer->Unlock(), S_OK);
    // Locks are counted: two locks allow two unlocks, and the third has nothing to undo.
    EXPECT_EQ(buffer->Unlock(), MF_E_INVALIDREQUEST);
}

// A host makes one large buffer per frame: a released one's memory serves the next buffer of
// its size, never one still alive, and a buffer of another size gets memory of its own.
TEST(MfMemoryBuffer, ReleasedLargeBlocksServeTheNextBufferOfTheirSize) {
    constexpr DWORD kFrame = 320 * 240 * 4;
    auto make = [](DWORD bytes) {
        IMFMediaBuffer* raw = nullptr;
        EXPECT_EQ(MFCreateMemoryBuffer(bytes, &raw), S_OK);
        return Adopt(raw);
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

TEST(MfSample, TimesAreUnsetUntilGivenAndBuffersAreCounted) {
    IMFSample* raw = nullptr;
    ASSERT_EQ(MFCreateSample(&raw), S_OK);
    auto sample = Adopt(raw);
    LONGLONG t = 5;
    EXPECT_EQ(sample->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&t), MF_E_NO_SAMPLE_DURATION);
    // Neither failed getter touched the output.
    EXPECT_EQ(t, 5);
    ASSERT_EQ(sample->SetSampleTime(INT64_MIN), S_OK);  // any value, negative ones included
    ASSERT_EQ(sample->SetSampleDuration(-1), S_OK);
    EXPECT_EQ(sample->GetSampleTime(&t), S_OK);
    EXPECT_EQ(t, INT64_MIN);
    EXPECT_EQ(sample->GetSampleDuration(&t), S_OK);
    EXPECT_EQ(t, -1);

    IMFMediaBuffer *b1 = nullptr, *b2 = nullptr;
    ASSERT_EQ(MFCreateMemoryBuffer(100, &b1), S_OK);
    ASSERT_EQ(MFCreateMemoryBuffer(50, &b2), S_OK);
    // The first buffer is filled to 60 of its 100 bytes, so the total of 110 below can come only
    // from current lengths, not from capacities (150).
    b1->SetCurrentLength(60);
    b2->SetCurrentLength(50);
    EXPECT_EQ(sample->AddBuffer(b1), S_OK);
    EXPECT_EQ(sample->AddBuffer(b2), S_OK);
    EXPECT_EQ(sample->AddBuffer(nullptr), E_POINTER);
    // The sample holds its own references.
    EXPECT_EQ(b1->Release(), 1u);
    // From here b1 and b2 are borrowed pointers, valid while the sample holds the buffers; the
    // comparison with b2 below relies on that.
    EXPECT_EQ(b2->Release(), 1u);

    DWORD n = 0;
    EXPECT_EQ(sample->GetBufferCount(&n), S_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(sample->GetTotalLength(&n), S_OK);
    EXPECT_EQ(n, 110u);
    IMFMediaBuffer* got = nullptr;
    EXPECT_EQ(sample->GetBufferByIndex(2, &got), E_INVALIDARG);
    ASSERT_EQ(sample->GetBufferByIndex(1, &got), S_OK);
    EXPECT_EQ(got, b2);
    // GetBufferByIndex hands out a reference of its own, which the caller must give back.
    got->Release();
    EXPECT_EQ(sample->RemoveAllBuffers(), S_OK);
    EXPECT_EQ(sample->GetBufferCount(&n), S_OK);
    EXPECT_EQ(n, 0u);
}

TEST(MfCopyImage, CopiesRowsBetweenStridesBothWays) {
    // Source: 3 rows of 4 bytes in a 6-byte stride; the gap bytes must not travel.
    std::vector<BYTE> src = {1, 2, 3, 4, 99, 99, 5, 6, 7, 8, 99, 99, 9, 10, 11, 12, 99, 99};
    std::vector<BYTE> packed(12, 0);
    // The arguments are destination and its stride, source and its stride, then bytes per row and
    // the number of rows.
    ASSERT_EQ(MFCopyImage(packed.data(), 4, src.data(), 6, 4, 3), S_OK);
    EXPECT_EQ(packed, (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));

    // A negative destination stride writes the rows upwards: a vertical flip.
    std::vector<BYTE> flipped(12, 0);
    // The destination starts at its last row, offset 8, and steps by -4, so the rows land at
    // offsets 8, 4 and 0.
    ASSERT_EQ(MFCopyImage(flipped.data() + 8, -4, packed.data(), 4, 4, 3), S_OK);
    EXPECT_EQ(flipped, (std::vector<BYTE>{9, 10, 11, 12, 5, 6, 7, 8, 1, 2, 3, 4}));

    EXPECT_EQ(MFCopyImage(nullptr, 4, packed.data(), 4, 4, 3), E_POINTER);
    // With zero rows nothing is read or written, so null pointers are accepted.
    EXPECT_EQ(MFCopyImage(nullptr, 4, nullptr, 4, 4, 0), S_OK);
}

TEST(MfStartup, VersionIsCheckedAndStartupsAreCounted) {
    // A refused start-up must not count either; the writer call below still finds the platform not
    // started.
    EXPECT_EQ(MFStartup(0x00010070, MFSTARTUP_FULL), MF_E_BAD_STARTUP_VERSION);
    IMFSinkWriter* writer = nullptr;
    // Without a start-up no writer is made (no file either: the name has no extension).
    EXPECT_EQ(MFCreateSinkWriterFromURL(u"/nonexistent/x", nullptr, nullptr, &writer),
              MF_E_PLATFORM_NOT_INITIALIZED);
    ASSERT_EQ(MFStartup(MF_VERSION, MFSTARTUP_FULL), S_OK);
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);
    EXPECT_EQ(MFShutdown(), S_OK);
    // One start-up is still outstanding: the failure is now about the path.
    EXPECT_EQ(MFCreateSinkWriterFromURL(u"/nonexistent/x", nullptr, nullptr, &writer),
              MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
    EXPECT_EQ(MFShutdown(), S_OK);
    EXPECT_EQ(MFShutdown(), S_OK);  // unmatched: harmless
    EXPECT_EQ(MFCreateSinkWriterFromURL(u"/nonexistent/x", nullptr, nullptr, &writer),
              MF_E_PLATFORM_NOT_INITIALIZED);
    // Had the unmatched shutdown taken the count to -1, this start-up would only bring it back to
    // 0 and the next call would report an uninitialised platform.
    ASSERT_EQ(MFStartup(MF_VERSION), S_OK);  // the count did not go below zero
    EXPECT_EQ(MFCreateSinkWriterFromURL(u"/nonexistent/x", nullptr, nullptr, &writer),
              MF_E_UNSUPPORTED_BYTESTREAM_TYPE);
    EXPECT_EQ(writer, nullptr);
    MFShutdown();
}

}  // namespace
