// The command-line conventions every host program keeps: --help on stdout with the exit
// statuses, --version, a bad option named on stderr with status 2, a man page from the build;
// and no core dumps while a password is held.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "host_fixture.h"
#include "loopback_server.h"
#include "wait_until.h"

using namespace tstest;

namespace {

struct ToolRun {
    int status;
    std::string out, err;
};

ToolRun Tool(const std::string& name, const std::vector<std::string>& args) {
    TempDir dir;
    std::vector<std::string> argv{BinPath(name)};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess child(argv, {}, dir.File("out"), dir.File("err"));
    ToolRun run{child.Wait(20000), "", ""};
    run.out = ReadFile(dir.File("out"));
    run.err = ReadFile(dir.File("err"));
    return run;
}

class ToolConventions : public testing::TestWithParam<std::string> {};

TEST_P(ToolConventions, HelpVersionAndBadOptions) {
    const std::string& name = GetParam();
    ToolRun run = Tool(name, {"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find("Usage: " + name + " [OPTIONS]"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("--version"), std::string::npos);
    EXPECT_NE(run.out.find("Exit status:\n  0"), std::string::npos) << run.out;
    EXPECT_EQ(Tool(name, {"-h"}).out, run.out);

    run = Tool(name, {"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.rfind(name + " (Tessaro) ", 0), 0u) << run.out;

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--no-such-option", "x.mp4"}, {"--no-such-option=3", "x.mp4"}}) {
        run = Tool(name, args);
        EXPECT_EQ(run.status, 2) << args[0];
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("--no-such-option"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("--help"), std::string::npos) << run.err;
    }

#ifdef TS_MAN_PAGES
    const std::filesystem::path page = BinPath("../man/" + name + ".1");
    const std::string man = ReadFile(page.string());
    EXPECT_NE(man.find(".TH "), std::string::npos) << page;
    for (const char* section : {"\n.SH ENVIRONMENT", "\n.SH FILES", "\n.SH SIGNALS",
                                "\n.SH \"EXIT STATUS\"", "\n.SH EXAMPLES"})
        EXPECT_NE(man.find(section), std::string::npos) << page << " has no" << section;
#else
    GTEST_SKIP() << "no man pages in this build (help2man)";
#endif
}

INSTANTIATE_TEST_SUITE_P(Tools, ToolConventions,
                         testing::Values("tsrecord", "tsprobe", "tscam", "tsregsvr"),
                         [](const testing::TestParamInfo<std::string>& info) {
                             return info.param;
                         });

}  // namespace

namespace {

// The "Max core file size" line of a running process's limits.
std::string CoreLimit(pid_t pid) {
    const std::string limits = ReadFile("/proc/" + std::to_string(pid) + "/limits");
    const size_t at = limits.find("Max core file size");
    return at == std::string::npos ? "" : limits.substr(at, limits.find('\n', at) - at);
}

// The tools that hold a camera password turn core dumps off while they run.
TEST(ToolHardening, CoreDumpsAreOff) {
    LoopbackServer silent([](ServerConnection& c) {
        if (!c.ReadRequest().empty()) c.Stall();
    });
    const std::vector<std::string> env{"PW=secret"};
    TempDir dir;
    const std::vector<std::vector<std::string>> runs = {
        {BinPath("tscam"), "--port", "0", "--user", "u", "--password-env", "PW"},
        {BinPath("tsprobe"), "--user", "u", "--password-env", "PW", silent.Url()},
        {BinPath("tsrecord"), "--registry-free", "--user", "u", "--password-env", "PW", "--url",
         silent.Url(), "--camera-timeout", "0", "--seconds", "30", dir.File("x.mp4")},
    };
    for (const auto& argv : runs) {
        ChildProcess child(argv, env, "", dir.File("err"));
        ASSERT_TRUE(child.Started());
        // Soft and hard limit 0: the soft one alone may be the environment's.
        const testing::Matcher<std::string> off =
            testing::MatchesRegex("Max core file size +0 +0 +bytes *");
        std::string line;
        WaitUntil([&] { return off.Matches(line = CoreLimit(child.Pid())); }, 5000);
        EXPECT_THAT(line, off) << argv[0];
    }
}

}  // namespace
