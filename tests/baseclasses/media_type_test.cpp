// CMediaType and the task-memory media type helpers: deep copies, comparison, partial types,
// formats and the bitmap subtypes.
#include <gtest/gtest.h>
#include <tsbase/streams.h>

#include <cstring>

#include "test_filters.h"

namespace {

// A COM object that only counts references, to see media types hold and release pUnk.
struct CountedUnknown final : IUnknown {
    // Starts at 1 for the test itself. Release only counts down, so the object can live on the
    // stack and be read after the last release.
    ULONG refs = 1;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
};

TEST(MediaType, CopiesAreDeepAndCompareByContent) {
    CMediaType a = tstest::VideoType();
    CMediaType b(a);
    EXPECT_NE(a.Format(), b.Format());
    EXPECT_TRUE(a == b);
    // Writes into b's own format block; if the blocks were shared, a would change too and the
    // types would still compare equal.
    reinterpret_cast<VIDEOINFOHEADER*>(b.Format())->bmiHeader.biWidth = 99;
    EXPECT_TRUE(a != b);
    b = a;
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a.IsValid());
    EXPECT_FALSE(a.IsPartiallySpecified());
    EXPECT_EQ(a.GetSampleSize(), ULONG(tstest::kFrameBytes));
    a.SetVariableSize();
    EXPECT_EQ(a.GetSampleSize(), 0u);

    // Only the major type is set. The empty subtype and format type match anything, until
    // SetSubtype below names one that b does not have.
    CMediaType partial(&MEDIATYPE_Video);
    EXPECT_TRUE(partial.IsPartiallySpecified());
    EXPECT_TRUE(b.MatchesPartial(&partial));
    partial.SetSubtype(&MEDIASUBTYPE_RGB24);
    EXPECT_FALSE(b.MatchesPartial(&partial));
}

TEST(MediaType, TaskMemoryHelpersOwnFormatAndUnknown) {
    CountedUnknown unk;
    CMediaType mt = tstest::VideoType();
    mt.pUnk = &unk;
    unk.AddRef();  // the type's own reference
    // The count is 2 here, for the test and mt. The copy raises it to 3, DeleteMediaType brings it
    // back to 2 and FreeMediaType to 1.
    AM_MEDIA_TYPE* copy = CreateMediaType(&mt);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(unk.refs, 3u);
    EXPECT_NE(copy->pbFormat, mt.pbFormat);
    EXPECT_EQ(0, std::memcmp(copy->pbFormat, mt.pbFormat, mt.cbFormat));
    DeleteMediaType(copy);
    EXPECT_EQ(unk.refs, 2u);
    FreeMediaType(mt);
    EXPECT_EQ(unk.refs, 1u);
    EXPECT_EQ(mt.pbFormat, nullptr);
    EXPECT_EQ(mt.cbFormat, 0u);
    DeleteMediaType(nullptr);
}

TEST(MediaType, FormatLengthWithoutBlockIsKeptForChecksToRefuse) {
    AM_MEDIA_TYPE raw = {};
    raw.majortype = MEDIATYPE_Video;
    raw.cbFormat = sizeof(VIDEOINFOHEADER);
    raw.pbFormat = nullptr;
    // The copy keeps the length although there is no block, so code reading a format has to test
    // the pointer as well as the length.
    CMediaType mt(raw);
    EXPECT_EQ(mt.FormatLength(), sizeof(VIDEOINFOHEADER));
    EXPECT_EQ(mt.Format(), nullptr);
}

TEST(MediaType, BitmapSubtypes) {
    // At 16 bits the compression decides between RGB555 and RGB565. A depth without a subtype,
    // such as 12, gives GUID_NULL.
    struct Case {
        WORD bits;
        DWORD compression;
        GUID subtype;
    } cases[] = {
        {8, BI_RGB, MEDIASUBTYPE_RGB8},          {16, BI_RGB, MEDIASUBTYPE_RGB555},
        {16, BI_BITFIELDS, MEDIASUBTYPE_RGB565}, {24, BI_RGB, MEDIASUBTYPE_RGB24},
        {32, BI_RGB, MEDIASUBTYPE_RGB32},        {12, BI_RGB, GUID_NULL},
    };
    for (const Case& c : cases) {
        BITMAPINFOHEADER h = {};
        h.biBitCount = c.bits;
        h.biCompression = c.compression;
        EXPECT_EQ(GetBitmapSubtype(&h), c.subtype) << c.bits << " bits";
    }
    BITMAPINFOHEADER h = {};
    h.biWidth = 3;
    h.biHeight = -2;
    h.biBitCount = 24;
    // Three pixels of 3 bytes make 9, padded to 12; two rows give 24. The negative height marks a
    // top-down bitmap and counts by its absolute value.
    EXPECT_EQ(GetBitmapSize(&h), 24u) << "rows of 9 bytes round up to 12";
}

}  // namespace
