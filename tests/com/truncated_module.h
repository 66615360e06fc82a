// Truncated copies of a real module, cut at points taken from its own layout.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace comtest {

struct ModuleCut {
    const char* name;
    uint64_t size;  // bytes kept
};

// Cut points in module: empty, inside the ELF header, inside the program headers, inside the
// code, inside the dynamic section, and one byte short of the end of the last segment. Empty
// when module is not a 64-bit ELF file with those parts.
std::vector<ModuleCut> ModuleCuts(const std::string& module);

// Writes the first size bytes of module to path; false on failure.
bool WriteTruncatedCopy(const std::string& module, uint64_t size, const std::string& path);

}  // namespace comtest
