// UTF-8 and UTF-16 conversion and the bounded wide-string copies.
#include <gtest/gtest.h>
#include <tscom/com.h>

#include <string>

namespace {

TEST(Strings, Utf8RoundTripsAndRepairsBadInput) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"", ""},
        {u"MJPEG.CGI", "MJPEG.CGI"},
        {u"K\u00e4mera \u20ac", "K\xc3\xa4mera \xe2\x82\xac"},
        {u"\U0001F4F7", "\xf0\x9f\x93\xb7"},  // outside the BMP: a surrogate pair
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TsUtf16ToUtf8(c.utf16), c.utf8);
        EXPECT_EQ(TsUtf8ToUtf16(c.utf8), c.utf16);
    }
    // A lone surrogate and invalid or cut-off UTF-8 become U+FFFD.
    EXPECT_EQ(TsUtf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
    EXPECT_EQ(TsUtf8ToUtf16("a\xff"
                            "b"),
              u"a\uFFFDb");
    EXPECT_EQ(TsUtf8ToUtf16("a\xe2\x82"), u"a\uFFFD");
    EXPECT_EQ(TsUtf8ToUtf16("\xc0\xaf"), u"\uFFFD\uFFFD");  // overlong '/'
}

TEST(Strings, BoundedCopiesNeverOverrun) {
    WCHAR buf[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    EXPECT_EQ(StringCchCopyW(buf, 5, u"abcdefgh"), STRSAFE_E_INSUFFICIENT_BUFFER);
    EXPECT_EQ(std::u16string(buf), u"abcd");
    EXPECT_EQ(buf[5], u'x');
    EXPECT_EQ(StringCchCopyW(buf, 5, u"abcd"), S_OK);
    lstrcpynW(buf, u"hello world", 3);
    EXPECT_EQ(std::u16string(buf), u"he");
    EXPECT_EQ(lstrlenW(nullptr), 0);
    EXPECT_EQ(lstrcmpiW(u"InprocServer32", u"INPROCSERVER32"), 0);
}

}  // namespace
