// Readable names for table-driven test cases whose rows carry no name of their own.
#pragma once

#include <string>
#include <string_view>

namespace tstest {

// The ASCII letters and digits of text, each other run of characters turned into one '_'
// (GoogleTest allows only [A-Za-z0-9_] in a case name): "http://cam:81/" gives "http_cam_81".
template <typename Char>
std::string CaseName(std::basic_string_view<Char> text) {
    std::string name;
    bool gap = false;
    for (Char c : text) {
        const bool keep =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!keep) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        gap = false;
        name += static_cast<char>(c);
    }
    return name.empty() ? "empty" : name;
}

inline std::string CaseName(const char16_t* text) {
    return CaseName(std::u16string_view(text));
}
inline std::string CaseName(const char* text) {
    return CaseName(std::string_view(text));
}

}  // namespace tstest
