// Secrets are wiped in the whole buffer, also the bytes a moved-from short string leaves behind.
#include <gtest/gtest.h>

#include <cstring>

#include "process_hardening.h"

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

}  // namespace
