// Attribute stores through a media type and a plain store: typed values, missing or mistyped keys
// left alone, the media type's interfaces and major type.
#include <gtest/gtest.h>
#include <tsmf/mf.h>

namespace {

// Checks the attribute store first through a media type and then through one made by
// MFCreateAttributes. Each test builds its own store, so no values carry over between them. Within
// a test the steps build on each other: later counts and type errors depend on what earlier calls
// stored under the two keys.
DEFINE_GUID(kKeyA, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55);
// Differs from kKeyA in the last byte alone, so the count of 2 below holds only if whole GUIDs are
// compared.
DEFINE_GUID(kKeyB, 0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x56);

TEST(MfAttributes, ValuesKeepTheirTypeAndMissingOrMistypedKeysLeaveTheOutputAlone) {
    IMFMediaType* raw = nullptr;
    ASSERT_EQ(MFCreateMediaType(&raw), S_OK);
    auto type = ComPtr<IMFMediaType>::Attach(raw);
    UINT32 count = 99;
    ASSERT_EQ(type->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);

    // The 7 is a marker that has to survive both failed reads, the missing key and the mistyped
    // one.
    UINT32 u32 = 7;
    EXPECT_EQ(type->GetUINT32(kKeyA, &u32), MF_E_ATTRIBUTENOTFOUND);
    EXPECT_EQ(u32, 7u);

    // Both 32-bit halves are non-zero (320 and 240), so losing either one would show in the
    // comparison.
    ASSERT_EQ(type->SetUINT64(kKeyA, 0x00000140000000F0ull), S_OK);
    UINT64 u64 = 0;
    EXPECT_EQ(type->GetUINT64(kKeyA, &u64), S_OK);
    EXPECT_EQ(u64, 0x00000140000000F0ull);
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
    // Replaces the GUID under kKeyB, so the count stays at 2 rather than reaching 3.
    ASSERT_EQ(type->SetDouble(kKeyB, 2.5), S_OK);
    double d = 0;
    EXPECT_EQ(type->GetDouble(kKeyB, &d), S_OK);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(type->GetCount(&count), S_OK);
    EXPECT_EQ(count, 2u);

    EXPECT_EQ(type->DeleteItem(kKeyA), S_OK);
    // Deleting a key that is already gone still succeeds.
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
    auto type = ComPtr<IMFMediaType>::Attach(raw);
    GUID major{};
    EXPECT_EQ(type->GetMajorType(&major), MF_E_ATTRIBUTENOTFOUND);
    // GetMajorType answers from this ordinary attribute, which is why it failed before the key was
    // set.
    type->SetGUID(MF_MT_MAJOR_TYPE, MFMediaType_Video);
    EXPECT_EQ(type->GetMajorType(&major), S_OK);
    EXPECT_EQ(major, MFMediaType_Video);

    ComPtr<IMFAttributes> attrs;
    EXPECT_EQ(type.As(IID_IMFAttributes, &attrs), S_OK);
    UINT32 count = 0;
    attrs->GetCount(&count);
    EXPECT_EQ(count, 1u);  // the same store
    ComPtr<IMFSample> notASample;
    EXPECT_EQ(type.As(IID_IMFSample, &notASample), E_NOINTERFACE);
    EXPECT_FALSE(notASample);

    IMFAttributes* plain = nullptr;
    ASSERT_EQ(MFCreateAttributes(&plain, 4), S_OK);
    EXPECT_EQ(plain->SetUINT32(kKeyA, 1), S_OK);
    // Held by a raw pointer, so the reference from creation has to be released by hand.
    plain->Release();
}

}  // namespace
