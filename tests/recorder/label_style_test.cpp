// LabelStyle's parsers: colours, positions and the time tokens of the label.
#include "label_style.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(LabelStyle, ColoursAsPeopleWriteThem) {
    struct Case {
        const char* text;
        bool ok;
        DWORD argb;
    };
    for (const Case& c :
         {Case{"white", true, 0xFFFFFFFF}, Case{"transparent", true, 0x00000000},
          Case{"#FF8000", true, 0xFFFF8000}, Case{"#FF800080", true, 0x80FF8000},  // alpha last
          Case{"0x00ff00", true, 0xFF00FF00}, Case{"0x0000FF40", true, 0x400000FF},
          Case{"black@0.5", true, 0x80000000}, Case{"#FF0000@0", true, 0x00FF0000},
          Case{"black@1.5", false, 0}, Case{"#FF80", false, 0}, Case{"#GG0000", false, 0},
          Case{"FF0000", false, 0}, Case{"purplish", false, 0}, Case{"", false, 0}}) {
        DWORD argb = 0x12345678;
        EXPECT_EQ(ParseColor(c.text, &argb), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(argb, c.argb) << c.text;
        }
    }
}

TEST(LabelStyle, PositionsAreTwoBoundedIntegers) {
    LONG x = 0, y = 0;
    EXPECT_TRUE(ParsePosition("25,-3", &x, &y));
    EXPECT_EQ(x, 25);
    EXPECT_EQ(y, -3);
    for (const char* bad : {"25", "25,", ",3", "1,2,3", "a,b", "1.5,2", "20000,1", " 1,2"})
        EXPECT_FALSE(ParsePosition(bad, &x, &y)) << bad;
    EXPECT_EQ(x, 25);
}

TEST(LabelStyle, TimeTokensFormatInLocalTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(FormatTime("Door %Y-%m-%d %H:%M:%S", 86399), "Door 1970-01-01 23:59:59");
    EXPECT_EQ(FormatTime("100%% %H", 3600), "100% 01");
    EXPECT_EQ(FormatTime("Door", 0), "Door");
    EXPECT_EQ(FormatTime("", 0), "");
    EXPECT_EQ(FormatTime("%p", 0), "AM");
    // A long text with a token is formatted whole.
    const std::string longText(5000, 'x');
    EXPECT_EQ(FormatTime(longText + "%S", 7), longText + "07");
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    EXPECT_EQ(FormatTime("%H", 0), "01");
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    EXPECT_TRUE(HasTimeTokens("a %H"));
    EXPECT_FALSE(HasTimeTokens("100%% sure"));
    EXPECT_FALSE(HasTimeTokens("trailing %"));
}
