// Secrets are wiped in the whole buffer, also the bytes a moved-from short string leaves behind.
#include "process_hardening.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"

namespace {

bool BufferHolds(const std::string& s, const char* text) {
    // The string's own storage up to its capacity (for a short string, the buffer inside it).
    return std::string_view(s.data(), s.capacity()).find(text) != std::string_view::npos;
}

TEST(Secrets, WipeClearsTheWholeBuffer) {
    for (const std::string& value : {std::string("pw-short"), std::string(100, 'x') + "pw-long"}) {
        std::string text = value;
        text.resize(3);  // shortened: the rest of the bytes stay in the buffer
        tstool::Wipe(text);
        EXPECT_TRUE(text.empty());
        EXPECT_FALSE(BufferHolds(text, value.substr(3).c_str())) << value;
    }
}

TEST(Secrets, SecretLeavesNothingInWhatItTookFrom) {
    std::string source = "pw-short";
    tstool::Secret secret;
    secret = std::move(source);
    tstool::Wipe(source);
    EXPECT_EQ(secret.Value(), "pw-short");
    EXPECT_FALSE(BufferHolds(source, "pw-short"));
}

// The password of a URL's user:password@ is starred in the arguments, whatever the form of
// the argument; everything else is left as it was.
TEST(Secrets, UrlPasswordsAreHiddenInTheArguments) {
    const std::pair<std::string, std::string> cases[] = {
        {"http://admin:s3cret@127.0.0.1:8080/v.cgi", "http://admin:******@127.0.0.1:8080/v.cgi"},
        {"--url=http://u:p%40ss@cam/", "--url=http://u:******@cam/"},
        {"--url=admin:pw@cam/x", "--url=admin:**@cam/x"},
        {"admin:pw@cam", "admin:**@cam"},
        {"http://admin@cam/", "http://admin@cam/"},    // no password
        {"http://cam/a:b@c", "http://cam/a:b@c"},      // the '@' is in the path
        {"--label=Door 10:30", "--label=Door 10:30"},  // no '@'
        {"http://admin:@cam/", "http://admin:@cam/"},  // empty password
    };
    std::vector<std::string> storage{"tool"};
    for (const auto& c : cases) storage.push_back(c.first);
    std::vector<char*> argv;
    for (std::string& s : storage) argv.push_back(s.data());
    tstool::HideUrlPasswords(int(argv.size()), argv.data());
    EXPECT_STREQ(argv[0], "tool");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_STREQ(argv[i + 1], cases[i].second.c_str());
}

// What ParseCommandLine writes to stderr for the arguments, and its status.
std::pair<int, std::string> ParseErrorOutput(std::vector<std::string> args) {
    CLI::App app{"test tool", "tool"};
    tstool::SetUpCommandLine(app, "  0 fine\n");
    std::string url, output;
    double fps = 0;
    app.add_option("--url", url, "camera URL");
    app.add_option("--fps", fps, "rate")->check(CLI::Range(0.0, 120.0));
    app.add_option("OUTPUT", output, "file");
    args.insert(args.begin(), "tool");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    std::fflush(stderr);
    FILE* capture = std::tmpfile();
    const int saved = dup(2);
    dup2(fileno(capture), 2);
    const int status = tstool::ParseCommandLine(app, int(argv.size()), argv.data());
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    std::string text;
    std::rewind(capture);
    for (int c; (c = std::fgetc(capture)) != EOF;) text += char(c);
    std::fclose(capture);
    for (char* a : argv) text += std::string("\nargv: ") + a;  // the arguments after the parse
    return {status, text};
}

// A command line the parser refuses prints what it could not take, but never a URL's
// password: neither in the message nor (for ps) in the arguments left behind.
TEST(Secrets, ParseErrorsNeverShowAUrlPassword) {
    const std::vector<std::vector<std::string>> cases = {
        {"out.mp4", "http://admin:s3cret@127.0.0.1:8080/"},               // extra positional
        {"--fps", "http://admin:s3cret@127.0.0.1:8080/", "out.mp4"},      // bad value
        {"--url=http://admin:s3cret@127.0.0.1:8080/", "a.mp4", "b.mp4"},  // other mistake
        {"--url", "http://admin:s3cret@127.0.0.1:8080/", "--url", "http://b:s3cret@c/", "x"},
        {"--bogus=admin:s3cret@127.0.0.1", "out.mp4"},   // unknown option
        {"out.mp4", "http://admin:s3 cret@127.0.0.1/"},  // a space in it
    };
    for (const auto& args : cases) {
        const auto [status, text] = ParseErrorOutput(args);
        SCOPED_TRACE(text);
        EXPECT_EQ(status, tstool::kExitUsage);
        EXPECT_EQ(text.find("s3cret"), std::string::npos);
        EXPECT_EQ(text.find("s3 cret"), std::string::npos);
        EXPECT_NE(text.find("tool: "), std::string::npos);  // the message is still there
    }
}

}  // namespace
