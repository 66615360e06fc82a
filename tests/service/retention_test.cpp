// RetentionPolicy: which names an output pattern made, and deleting a camera's oldest files to
// its limits in a folder shared with other cameras and foreign files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "retention_policy.h"
#include "temp_dir.h"

using tstest::TempDir;
namespace fs = std::filesystem;

TEST(ByteSize, UnitsArePowersOf1024) {
    struct Case {
        const char* text;
        uint64_t bytes;  // 0: refused
    };
    for (const Case& c :
         {Case{"1048576", 1048576}, Case{"50G", 50ull << 30}, Case{"500M", 500ull << 20},
          Case{"1.5T", 3ull << 39}, Case{"64k", 64 << 10}, Case{"2GB", 2ull << 30},
          Case{"2GiB", 2ull << 30}, Case{"", 0}, Case{"0", 0}, Case{"-5G", 0}, Case{"5X", 0},
          Case{"5GG", 0}, Case{"G", 0}, Case{" 5G", 0}, Case{"0.1", 0}}) {
        uint64_t bytes = 0;
        EXPECT_EQ(ParseByteSize(c.text, &bytes), c.bytes != 0) << c.text;
        if (c.bytes) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(OutputPattern, MatchesWhatTheRecorderNamesAndNothingElse) {
    struct Case {
        const char* name;
        bool ours;
    };
    OutputPattern p;
    std::string error;
    ASSERT_TRUE(OutputPattern::Parse("/rec/door-%Y%m%d-%H%M%S.mp4", &p, &error)) << error;
    EXPECT_EQ(p.Folder(), "/rec");
    for (const Case& c :
         {Case{"door-20270102-013000.mp4", true},
          Case{"door-20270102-013000-2.mp4", true},  // a name already taken
          Case{"door-20270102-013000-12.mp4", true}, Case{"door-20270102-013000-0.mp4", false},
          Case{"door-20271302-013000.mp4", false},  // month 13
          Case{"door-20270102-243000.mp4", false},  // hour 24
          Case{"door-20270102-013000.mkv", false}, Case{"door-20270102-013000.mp4.part", false},
          Case{"door2-20270102-013000.mp4", false}, Case{"xdoor-20270102-013000.mp4", false},
          Case{"door-2027010-013000.mp4", false}, Case{"notes.txt", false}})
        EXPECT_EQ(p.Matches(c.name), c.ours) << c.name;

    ASSERT_TRUE(OutputPattern::Parse("yard_%F_%T.mkv", &p, &error)) << error;
    EXPECT_EQ(p.Folder(), ".");
    EXPECT_TRUE(p.Matches("yard_2027-01-02_01:30:00.mkv"));
    EXPECT_FALSE(p.Matches("yard_2027-01-02_01:30.mkv"));
    // A pattern without tokens makes its name and the numbered ones after it.
    ASSERT_TRUE(OutputPattern::Parse("/rec/cam.ts", &p, &error)) << error;
    EXPECT_TRUE(p.Matches("cam.ts"));
    EXPECT_TRUE(p.Matches("cam-3.ts"));
    EXPECT_FALSE(p.Matches("cam-x.ts"));
    EXPECT_FALSE(p.Matches("cam.ts-3"));

    for (const char* bad :
         {"/rec/%Y/door-%H.mp4", "/rec/door-%c.mp4", "/rec/door-%D.mp4", "/rec/door.%Y", "/rec/"}) {
        error.clear();
        EXPECT_FALSE(OutputPattern::Parse(bad, &p, &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

namespace {

// A file of size bytes modified age seconds before now.
void Make(const std::string& path, size_t bytes, std::time_t now, std::time_t age) {
    std::ofstream(path) << std::string(bytes, 'x');
    const timespec times[2] = {{now - age, 0}, {now - age, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

OutputPattern Pattern(const std::string& text) {
    OutputPattern p;
    std::string error;
    EXPECT_TRUE(OutputPattern::Parse(text, &p, &error)) << error;
    return p;
}

}  // namespace

// Two cameras and a user's own files share one folder; one camera's name is a prefix of the
// other's, and the other's pattern can make names that the first one's also matches.
class SharedFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        now_ = std::time(nullptr);
        // door: 5 finished files of 100 bytes, a day apart, and the one being written.
        for (int i = 0; i < 5; ++i)
            Make(dir_.File("door-2027010" + std::to_string(i + 1) + "-120000.mp4"), 100, now_,
                 (5 - i) * 86400);
        Make(dir_.File("door-20270107-120000.mp4"), 100, now_, 0);
        // doorway: a camera whose pattern shares door's prefix, older than all of door's.
        Make(dir_.File("doorway-20261201-120000.mp4"), 1000, now_, 40 * 86400);
        // "door-%Y..." also matches these names of the camera "door-x": door-x's, not door's.
        Make(dir_.File("door-20261201-120000-7.mp4"), 1000, now_, 50 * 86400);
        // Foreign files: old, big, and named like door's except for one thing each.
        Make(dir_.File("door-20261201-120000.mp4.txt"), 1000, now_, 60 * 86400);
        Make(dir_.File("door-20261201-1200.mp4"), 1000, now_, 60 * 86400);
        Make(dir_.File("notes.txt"), 1000, now_, 60 * 86400);
        fs::create_directory(dir_.File("door-20261130-120000.mp4"));  // a folder
        // A link named like door's oldest, to a file of its own outside the rules.
        Make(dir_.File("precious.bin"), 10, now_, 70 * 86400);
        fs::create_symlink(dir_.File("precious.bin"), dir_.File("door-20261129-120000.mp4"));
    }
    RetentionPolicy Door(RetentionLimits limits) {
        return RetentionPolicy(Pattern(dir_.File("door-%Y%m%d-%H%M%S.mp4")),
                               {Pattern(dir_.File("doorway-%Y%m%d-%H%M%S.mp4")),
                                Pattern(dir_.File("door-%Y%m%d-%H%M%S-7.mp4")),
                                Pattern("/elsewhere/door-%Y%m%d-%H%M%S.mp4")},
                               limits);
    }
    std::string Current() const { return dir_.File("door-20270107-120000.mp4"); }
    bool Exists(const std::string& name) const {
        std::error_code ec;
        return fs::exists(fs::symlink_status(dir_.File(name), ec));
    }
    void ExpectForeignKept() {
        for (const char* name : {"doorway-20261201-120000.mp4", "door-20261201-120000-7.mp4",
                                 "door-20261201-120000.mp4.txt", "door-20261201-1200.mp4",
                                 "notes.txt", "door-20261130-120000.mp4", "precious.bin",
                                 "door-20261129-120000.mp4", "door-20270107-120000.mp4"})
            EXPECT_TRUE(Exists(name)) << name;
    }

    TempDir dir_;
    std::time_t now_ = 0;
};

TEST_F(SharedFolder, ListsOnlyTheCamerasFinishedFilesOldestFirst) {
    uint64_t current = 0;
    const auto files = Door({0, 1}).List(Current(), &current);
    ASSERT_EQ(files.size(), 5u);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(fs::path(files[i].path).filename(),
                  "door-2027010" + std::to_string(i + 1) + "-120000.mp4");
    EXPECT_EQ(current, 100u);
}

TEST_F(SharedFolder, KeepSizeCountsTheOpenFileAndDeletesOldestFirst) {
    // 6 files of 100 bytes with the open one; 350 bytes leave the open one and two more.
    const auto removed = Door({0, 350}).Apply(Current(), now_);
    ASSERT_EQ(removed.size(), 3u);
    EXPECT_FALSE(Exists("door-20270101-120000.mp4"));
    EXPECT_FALSE(Exists("door-20270103-120000.mp4"));
    EXPECT_TRUE(Exists("door-20270104-120000.mp4"));
    EXPECT_TRUE(Exists("door-20270105-120000.mp4"));
    ExpectForeignKept();
    // Already within the limit: nothing more goes.
    EXPECT_TRUE(Door({0, 350}).Apply(Current(), now_).empty());
}

TEST_F(SharedFolder, KeepDaysDeletesWhatIsOlder) {
    const auto removed = Door({2.5, 0}).Apply(Current(), now_);
    ASSERT_EQ(removed.size(), 3u);  // 5, 4 and 3 days old
    EXPECT_TRUE(Exists("door-20270104-120000.mp4"));
    ExpectForeignKept();
}

TEST_F(SharedFolder, BothLimitsHold) {
    EXPECT_EQ(Door({4.5, 450}).Apply(Current(), now_).size(), 2u);    // size wins
    EXPECT_EQ(Door({1.5, 10000}).Apply(Current(), now_).size(), 2u);  // then age
    ExpectForeignKept();
}

TEST_F(SharedFolder, ALimitBelowTheOpenFileLeavesItAndEveryForeignFile) {
    EXPECT_EQ(Door({0, 1}).Apply(Current(), now_).size(), 5u);
    ExpectForeignKept();
    RetentionPolicy::File removed;
    EXPECT_FALSE(Door({0, 1}).FreeOldest(Current(), &removed));
}

TEST_F(SharedFolder, FreeOldestDeletesOneFileWhateverTheLimits) {
    RetentionPolicy::File removed;
    ASSERT_TRUE(Door({}).FreeOldest(Current(), &removed));
    EXPECT_EQ(fs::path(removed.path).filename(), "door-20270101-120000.mp4");
    EXPECT_EQ(removed.bytes, 100u);
    EXPECT_TRUE(Exists("door-20270102-120000.mp4"));
    EXPECT_TRUE(Door({}).Apply(Current(), now_).empty());  // no limits: nothing
    ExpectForeignKept();
}
