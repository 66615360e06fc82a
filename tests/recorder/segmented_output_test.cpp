// SegmentedOutput's cuts (frame times across files checked with ffprobe) and file names.
#include "segmented_output.h"

#include <gtest/gtest.h>
#include <tshost/frame_bitmap.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "frame_times.h"
#include "temp_dir.h"

using namespace tstest;

namespace {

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
