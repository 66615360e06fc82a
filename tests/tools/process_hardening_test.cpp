// Secrets are wiped in the whole buffer, also the bytes a moved-from short string leaves behind.
#include "process_hardening.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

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

}  // namespace
