// tsrecord's command line: what each option sets, and the mistakes refused with status 2.
#include "record_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

int Parse(std::vector<std::string> args, RecordOptions* options) {
    args.insert(args.begin(), "tsrecord");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ParseRecordOptions(int(args.size()), argv.data(), options);
}

std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

TEST(RecordOptions, OptionsSetTheProcessAndTheCamera) {
    RecordOptions o;
    ASSERT_EQ(Parse({"out.mp4"}, &o), -1);
    EXPECT_EQ(o.camera.output, "out.mp4");
    EXPECT_FALSE(o.camera.hasUrl);
    EXPECT_EQ(o.overwrite, Overwrite::kAsk);
    EXPECT_EQ(o.progress, -1);
    EXPECT_FALSE(o.limits.verbose);

    RecordOptions p;
    ASSERT_EQ(Parse(Words("--url http://127.0.0.1:1/ -y --no-progress -v --json --every 3 "
                          "--seconds 2.5 --label-at 5,-6 --label-color #FF0000 --label-bg "
                          "transparent --user u --password-env PW out.mkv"),
                    &p),
              -1);
    EXPECT_TRUE(p.camera.hasUrl);
    EXPECT_EQ(p.camera.url, "http://127.0.0.1:1/");
    EXPECT_EQ(p.overwrite, Overwrite::kAlways);
    EXPECT_EQ(p.progress, 0);
    EXPECT_TRUE(p.limits.verbose);
    EXPECT_TRUE(p.json);
    EXPECT_EQ(p.camera.every, 3);
    EXPECT_EQ(p.limits.seconds, 2.5);
    EXPECT_EQ(p.camera.label.x, 5);
    EXPECT_EQ(p.camera.label.y, -6);
    EXPECT_EQ(p.camera.label.color, 0xFFFF0000u);
    EXPECT_EQ(p.camera.label.background, 0u);
    EXPECT_EQ(p.camera.user, "u");
    EXPECT_EQ(p.camera.passwordEnv, "PW");

    RecordOptions c;
    ASSERT_EQ(Parse({"--config", "cams.toml", "-n", "--progress"}, &c), -1);
    EXPECT_EQ(c.config, "cams.toml");
    EXPECT_EQ(c.overwrite, Overwrite::kNever);
    EXPECT_EQ(c.progress, 1);
}

TEST(RecordOptions, MistakesEndWithUsageStatus) {
    const std::vector<std::vector<std::string>> cases = {
        {},                                        // neither OUTPUT nor --config
        {"--config", "cams.toml", "out.mp4"},      // both
        {"--label-at", "5", "out.mp4"},            // not X,Y
        {"--label-color", "purplish", "out.mp4"},  // not a colour
        {"--label-bg", "#GG0000", "out.mp4"},
        {"--segment", "0.5", "out.mp4"},  // under a second
        {"--font", "", "out.mp4"},
        {"--user", "u", "out.mp4"},  // without --password-env
        {"-y", "-n", "out.mp4"},
        {"--progress", "--no-progress", "out.mp4"},
        {"--seconds", "1", "--frames", "2", "out.mp4"},
        {"--modules", "/tmp", "out.mp4"},  // without --registry-free
        {"--every", "0", "out.mp4"},
        {"--bogus", "out.mp4"},
    };
    for (const auto& args : cases) {
        RecordOptions o;
        std::string line;
        for (const std::string& a : args) line += a + " ";
        EXPECT_EQ(Parse(args, &o), 2) << line;
    }
}

TEST(RecordOptions, HelpAndVersionEndWithSuccess) {
    RecordOptions o;
    EXPECT_EQ(Parse({"--help"}, &o), 0);
    EXPECT_EQ(Parse({"--version"}, &o), 0);
}

}  // namespace
