// The recorder's parts below its command line: colours, positions and time tokens of the label,
// and SegmentedOutput's cuts (frame times across files checked with ffprobe) and file names.
#include <gtest/gtest.h>
#include <tshost/frame_bitmap.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "child_process.h"
#include "label_style.h"
#include "segmented_output.h"

using namespace tstest;

TEST(LabelStyle, ColoursAsPeopleWriteThem) {
    struct Case {
        const char* text;
        bool ok;
        DWORD argb;
    };
    for (const Case& c : {Case{"white", true, 0xFFFFFFFF},
                          Case{"transparent", true, 0x00000000},
                          Case{"#FF8000", true, 0xFFFF8000},
                          Case{"#FF800080", true, 0x80FF8000},  // alpha last
                          Case{"0x00ff00", true, 0xFF00FF00},
                          Case{"0x0000FF40", true, 0x400000FF},
                          Case{"black@0.5", true, 0x80000000},
                          Case{"#FF0000@0", true, 0x00FF0000},
                          Case{"black@1.5", false, 0},
                          Case{"#FF80", false, 0},
                          Case{"#GG0000", false, 0},
                          Case{"FF0000", false, 0},
                          Case{"purplish", false, 0},
                          Case{"", false, 0}}) {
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

namespace {

// The presentation times of the decoded frames of file, in seconds, as ffprobe gives them.
std::vector<double> FrameTimes(const std::string& file) {
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                "frame=pts_time", "-of", "csv=p=0", "file:" + file},
               20000, &out);
    std::vector<double> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    return times;
}

// Writes count frames 40 ms apart from time 0 (25 per second).
void WriteFrames(SegmentedOutput* output, int count) {
    TsHost::FrameBitmap bitmap;
    std::vector<BYTE> frame(TsHost::FrameBitmap::kRgb24Bytes);
    for (int i = 0; i < count; ++i) {
        std::fill(frame.begin(), frame.end(), BYTE(i * 2));
        ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
        ASSERT_TRUE(output->Write(bitmap.Bitmap(), REFERENCE_TIME(i) * 400000, 1000 + i / 25))
            << output->Error();
    }
}

}  // namespace

TEST(SegmentedOutput, CutsEveryFiveSecondsWithoutLosingOrDoublingAFrame) {
    for (const char* ext : {".mp4", ".mkv"}) {
        TempDir dir;
        SegmentedOutput output(dir.File("cam-%s") + ext, 5, false);
        ASSERT_TRUE(output.Open(1000)) << output.Error();
        WriteFrames(&output, 300);  // 12 s
        ASSERT_TRUE(output.Finish()) << output.Error();
        ASSERT_EQ(output.Files().size(), 3u) << ext;
        // Named for their start: 1000, 1005 and 1010 s after the epoch.
        EXPECT_EQ(output.Files()[1].path, dir.File("cam-1005") + ext);
        std::vector<double> all;
        for (const SegmentedOutput::File& file : output.Files()) {
            EXPECT_EQ(file.result, S_OK);
            const std::vector<double> times = FrameTimes(file.path);
            EXPECT_EQ(times.size(), file.frames) << file.path;
            all.insert(all.end(), times.begin(), times.end());
        }
        EXPECT_EQ(output.Files()[0].frames, 125u);
        EXPECT_EQ(output.Files()[1].frames, 125u);
        EXPECT_EQ(output.Files()[2].frames, 50u);
        // Joined, the files hold every frame once, each 40 ms after the one before.
        ASSERT_EQ(all.size(), 300u) << ext;
        for (size_t i = 0; i < all.size(); ++i)
            ASSERT_NEAR(all[i], double(i) * 0.04, 0.0015) << ext << " frame " << i;
    }
}

TEST(SegmentedOutput, NeverReusesANameNorOverwritesWithoutLeave) {
    TempDir dir;
    ASSERT_TRUE(WriteFile(dir.File("cam.mkv"), "keep me"));
    {
        // No time token: each file gets the next free number; the existing one stays.
        SegmentedOutput output(dir.File("cam.mkv"), 1, false);
        ASSERT_TRUE(output.Open(0));
        WriteFrames(&output, 60);  // 2.4 s: three files
        ASSERT_TRUE(output.Finish());
        ASSERT_EQ(output.Files().size(), 3u);
        EXPECT_EQ(output.Files()[0].path, dir.File("cam-2.mkv"));
        EXPECT_EQ(output.Files()[2].path, dir.File("cam-4.mkv"));
        EXPECT_EQ(ReadFile(dir.File("cam.mkv")), "keep me");
    }
    {
        SegmentedOutput output(dir.File("cam.mkv"), 0, true);
        ASSERT_TRUE(output.Open(0));
        WriteFrames(&output, 30);  // one file whatever the length
        ASSERT_TRUE(output.Finish());
        ASSERT_EQ(output.Files().size(), 1u);
        EXPECT_EQ(output.Files()[0].path, dir.File("cam.mkv"));
        EXPECT_EQ(FrameTimes(dir.File("cam.mkv")).size(), 30u);
    }
    {
        SegmentedOutput output(dir.File("missing/cam.mkv"), 0, false);
        EXPECT_FALSE(output.Open(0));
        EXPECT_NE(output.Error().find("cannot write"), std::string::npos);
        EXPECT_FALSE(output.Finish());
    }
}
