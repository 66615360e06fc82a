// GUID text conversion and UTF-16 helpers.
#include <gtest/gtest.h>
#include <tscom/com.h>

namespace {

DEFINE_GUID(kSample, 0x0C097BD4, 0x50AB, 0x4A69, 0x8E, 0x28, 0xC7, 0x15, 0x08, 0x6D, 0x28, 0xB0);

TEST(Guid, FormatsAndParsesRegistryForm) {
    EXPECT_EQ(TsGuidToString(kSample), "{0C097BD4-50AB-4A69-8E28-C715086D28B0}");
    GUID g{};
    ASSERT_TRUE(TsGuidFromString("{0c097bd4-50ab-4a69-8e28-c715086d28b0}", &g));
    EXPECT_EQ(g, kSample);
    ASSERT_TRUE(TsGuidFromString(u"{0C097BD4-50AB-4A69-8E28-C715086D28B0}", &g));
    EXPECT_EQ(g, kSample);

    WCHAR buf[39];
    EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
    EXPECT_EQ(TsUtf16ToUtf8(buf), "{0C097BD4-50AB-4A69-8E28-C715086D28B0}");
    EXPECT_EQ(StringFromGUID2(kSample, buf, 38), 0);
    CLSID c{};
    EXPECT_EQ(CLSIDFromString(buf, &c), S_OK);
    EXPECT_EQ(c, kSample);
}

TEST(Guid, RefusesMalformedText) {
    const char* bad[] = {
        "",
        "0C097BD4-50AB-4A69-8E28-C715086D28B0",     // no braces
        "{0C097BD4-50AB-4A69-8E28-C715086D28B0",    // no closing brace
        "{0C097BD4-50AB-4A69-8E28-C715086D28B0}x",  // trailing text
        "{0C097BD4-50AB-4A69-8E28-C715086D28B}",    // short
        "{0C097BD4_50AB-4A69-8E28-C715086D28B0}",   // wrong separator
        "{0C097BD4-50AB-4A69-8E2-8C715086D28B0}",   // separator moved
        "{0C097BD4-50AB-4A69-8E28-C715086D28BG}",   // not hex
        "{ C097BD4-50AB-4A69-8E28-C715086D28B0}",   // space
        "{+C097BD4-50AB-4A69-8E28-C715086D28B0}",   // sign
    };
    for (const char* text : bad) {
        GUID g = kSample;
        EXPECT_FALSE(TsGuidFromString(text, &g)) << text;
        EXPECT_EQ(g, kSample) << "output changed for " << text;
    }
    CLSID c{};
    EXPECT_EQ(CLSIDFromString(u"{nope}", &c), CO_E_CLASSSTRING);
}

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

TEST(HResult, HasWindowsValuesAndMeanings) {
    EXPECT_EQ(unsigned(E_POINTER), 0x80004003u);
    EXPECT_EQ(unsigned(E_OUTOFMEMORY), 0x8007000Eu);
    EXPECT_EQ(unsigned(REGDB_E_CLASSNOTREG), 0x80040154u);
    EXPECT_EQ(unsigned(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)), 0x8007007Eu);
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
    EXPECT_TRUE(FAILED(E_FAIL));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));
    EXPECT_STREQ(TsHResultText(REGDB_E_CLASSNOTREG), "Class not registered");
    EXPECT_STREQ(TsHResultText(TS_HR(0x8BADF00D)), "Unknown error");
}

}  // namespace
