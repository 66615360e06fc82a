// The accepted RGB video types rule both transform filters apply, as a table, and its use by
// the text overlay when pins connect.
#include <gtest/gtest.h>
#include <tsvideotypes/video_type_rule.h>

#include <functional>

#include "textwriter_test_support.h"

namespace {

using tstest::FrameType;

CMediaType Edited(CMediaType mt, const std::function<void(CMediaType&)>& edit) {
    edit(mt);
    return mt;
}

CMediaType WithBits(const GUID& subtype, WORD bits) {
    return Edited(FrameType(subtype, 8, 4),
                  [bits](CMediaType& m) { HEADER(m.Format())->biBitCount = bits; });
}

TEST(VideoTypeRule, AcceptedTypesAndBitCounts) {
    struct Case {
        const char* name;
        CMediaType type;
        bool accepted;
        bool bitsAccepted;
    };
    const Case cases[] = {
        {"RGB555", FrameType(MEDIASUBTYPE_RGB555, 8, 4), true, true},
        {"RGB555 with 15 bits", WithBits(MEDIASUBTYPE_RGB555, 15), true, true},
        {"RGB565", FrameType(MEDIASUBTYPE_RGB565, 8, 4), true, true},
        {"RGB24", FrameType(MEDIASUBTYPE_RGB24, 8, 4), true, true},
        {"RGB32", FrameType(MEDIASUBTYPE_RGB32, 8, 4), true, true},
        {"RGB24 claiming 8 bits", WithBits(MEDIASUBTYPE_RGB24, 8), true, false},
        {"RGB32 claiming 0 bits", WithBits(MEDIASUBTYPE_RGB32, 0), true, false},
        {"larger format block",
         Edited(FrameType(MEDIASUBTYPE_RGB24, 8, 4),
                [](CMediaType& m) { m.ReallocFormatBuffer(1000); }),
         true, true},
        {"ARGB32", WithBits(MEDIASUBTYPE_ARGB32, 32), false, true},
        {"RGB8", WithBits(MEDIASUBTYPE_RGB8, 8), false, false},
        {"YUY2", WithBits(MEDIASUBTYPE_YUY2, 16), false, true},
        {"audio major type",
         Edited(FrameType(MEDIASUBTYPE_RGB24, 8, 4),
                [](CMediaType& m) { m.SetType(&MEDIATYPE_Audio); }),
         false, true},
        {"FORMAT_VideoInfo2",
         Edited(FrameType(MEDIASUBTYPE_RGB24, 8, 4),
                [](CMediaType& m) { m.SetFormatType(&FORMAT_VideoInfo2); }),
         false, true},
        {"40-byte format block",
         Edited(FrameType(MEDIASUBTYPE_RGB24, 8, 4),
                [](CMediaType& m) { m.ReallocFormatBuffer(sizeof(BITMAPINFOHEADER)); }),
         false, false},
        {"87-byte format block",
         Edited(FrameType(MEDIASUBTYPE_RGB24, 8, 4),
                [](CMediaType& m) { m.ReallocFormatBuffer(sizeof(VIDEOINFOHEADER) - 1); }),
         false, false},
        {"no format block",
         Edited(FrameType(MEDIASUBTYPE_RGB24, 8, 4), [](CMediaType& m) { m.ResetFormatBuffer(); }),
         false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsAcceptedVideoType(c.type), c.accepted) << c.name;
        EXPECT_EQ(HasAcceptedBitCount(c.type), c.bitsAccepted) << c.name;
    }
}

TEST(VideoTypeRule, TheOverlayConnectsOnlyAcceptedTypesWithAcceptedBitCounts) {
    tstest::TextWriterModule module;
    ASSERT_TRUE(module.Loaded());
    struct Case {
        const char* name;
        CMediaType type;
        bool connects;
    };
    const Case cases[] = {
        {"RGB24", FrameType(MEDIASUBTYPE_RGB24, 16, 8), true},
        {"RGB565", FrameType(MEDIASUBTYPE_RGB565, 16, 8), true},
        {"ARGB32", WithBits(MEDIASUBTYPE_ARGB32, 32), false},
        {"RGB24 claiming 8 bits", WithBits(MEDIASUBTYPE_RGB24, 8), false},
    };
    for (const Case& c : cases) {
        tstest::OverlayChain chain(module, c.type);
        EXPECT_EQ(SUCCEEDED(chain.Build()), c.connects) << c.name;
    }
}

}  // namespace
