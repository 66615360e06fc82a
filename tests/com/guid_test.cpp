// GUID text conversion: the registry form both ways, and malformed text refused.
#include <gtest/gtest.h>
#include <tscom/com.h>

namespace {

// Converts one sample GUID to its braced text and back through the Ts helpers and the
// Windows-named functions, in 8-bit and UTF-16 text, and then feeds the parsers malformed strings.
// Parsing accepts either letter case, while formatting gives capitals.
DEFINE_GUID(kSample, 0x0C097BD4, 0x50AB, 0x4A69, 0x8E, 0x28, 0xC7, 0x15, 0x08, 0x6D, 0x28, 0xB0);

TEST(Guid, FormatsAndParsesRegistryForm) {
    EXPECT_EQ(TsGuidToString(kSample), "{0C097BD4-50AB-4A69-8E28-C715086D28B0}");
    GUID g{};
    ASSERT_TRUE(TsGuidFromString("{0c097bd4-50ab-4a69-8e28-c715086d28b0}", &g));
    EXPECT_EQ(g, kSample);
    ASSERT_TRUE(TsGuidFromString(u"{0C097BD4-50AB-4A69-8E28-C715086D28B0}", &g));
    EXPECT_EQ(g, kSample);

    // 32 hex digits, 4 dashes and 2 braces make 38 characters, and the terminator makes 39. The
    // returned count includes the terminator.
    WCHAR buf[39];
    EXPECT_EQ(StringFromGUID2(kSample, buf, 39), 39);
    EXPECT_EQ(TsUtf16ToUtf8(buf), "{0C097BD4-50AB-4A69-8E28-C715086D28B0}");
    // One place too few gives 0. The text from the call before must survive this, since
    // CLSIDFromString reads buf next.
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
        // Starts from a known value, so a refused text that changed the output would show.
        GUID g = kSample;
        EXPECT_FALSE(TsGuidFromString(text, &g)) << text;
        EXPECT_EQ(g, kSample) << "output changed for " << text;
    }
    CLSID c{};
    EXPECT_EQ(CLSIDFromString(u"{nope}", &c), CO_E_CLASSSTRING);
}

}  // namespace
