// Media samples: times unset until given, and the buffers they hold.
#include <gtest/gtest.h>
#include <tsmf/mf.h>

namespace {

TEST(MfSample, TimesAreUnsetUntilGivenAndBuffersAreCounted) {
    IMFSample* raw = nullptr;
    ASSERT_EQ(MFCreateSample(&raw), S_OK);
    auto sample = ComPtr<IMFSample>::Attach(raw);
    LONGLONG t = 5;
    EXPECT_EQ(sample->GetSampleTime(&t), MF_E_NO_SAMPLE_TIMESTAMP);
    EXPECT_EQ(sample->GetSampleDuration(&t), MF_E_NO_SAMPLE_DURATION);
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
    b1->SetCurrentLength(60);
    b2->SetCurrentLength(50);
    EXPECT_EQ(sample->AddBuffer(b1), S_OK);
    EXPECT_EQ(sample->AddBuffer(b2), S_OK);
    EXPECT_EQ(sample->AddBuffer(nullptr), E_POINTER);
    // The sample holds its own references.
    EXPECT_EQ(b1->Release(), 1u);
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
    got->Release();
    EXPECT_EQ(sample->RemoveAllBuffers(), S_OK);
    EXPECT_EQ(sample->GetBufferCount(&n), S_OK);
    EXPECT_EQ(n, 0u);
}

}  // namespace
