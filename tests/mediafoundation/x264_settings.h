// Test helper: the settings x264 wrote into a file (its options text in the first picture).
#pragma once

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace tstest {

// The value of x264's option name ("bitrate", in kbit/s; "subme", "threads"...) as written in
// the options text x264 puts before the first picture, or -1 when the file has none.
inline long X264Option(const std::string& path, const std::string& name) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t options = bytes.find(" - options: ");
    if (options == std::string::npos) return -1;
    const size_t at = bytes.find(" " + name + "=", options);
    if (at == std::string::npos) return -1;
    return std::strtol(bytes.c_str() + at + name.size() + 2, nullptr, 10);
}

}  // namespace tstest
