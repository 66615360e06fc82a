// Cut points in a module's ELF layout and truncated copies of it.
#include "truncated_module.h"

#include <elf.h>

#include <algorithm>
#include <fstream>
#include <iterator>

namespace comtest {

// Finds telling places to cut an ELF module from its program headers, and writes copies that end
// there. ModuleCuts returns names with byte counts, and a caller passes such a count to
// WriteTruncatedCopy with the same module. Both read the whole file into memory; a file that
// cannot be opened reads as empty and gives no cuts.
std::vector<ModuleCut> ModuleCuts(const std::string& module) {
    std::ifstream f(module, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Elf64_Ehdr eh;
    if (bytes.size() < sizeof eh) return {};
    bytes.copy(reinterpret_cast<char*>(&eh), sizeof eh);
    if (eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_phoff + uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > bytes.size())
        return {};
    uint64_t text = 0, dynamic = 0, end = 0;
    for (int i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr p;
        bytes.copy(reinterpret_cast<char*>(&p), sizeof p, eh.e_phoff + i * sizeof p);
        // Halfway through the segment's file bytes: offset 0x1000 with size 0x200 gives 0x1100.
        if (p.p_type == PT_LOAD && (p.p_flags & PF_X)) text = p.p_offset + p.p_filesz / 2;
        // An Elf64_Dyn entry is 16 bytes, so 8 bytes in splits the first one.
        if (p.p_type == PT_DYNAMIC) dynamic = p.p_offset + 8;
        // The furthest loaded byte, not the file size, since unloaded data such as section headers
        // may follow it.
        if (p.p_type == PT_LOAD) end = std::max<uint64_t>(end, p.p_offset + p.p_filesz);
    }
    if (!text || !dynamic || !end) return {};
    return {
        {"Empty", 0},
        {"InsideElfHeader", 40},
        {"InsideProgramHeaders", eh.e_phoff + uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) - 8},
        {"InsideCode", text},
        {"InsideDynamicSection", dynamic},
        {"LastSegmentShortByOneByte", end - 1},
    };
}

bool WriteTruncatedCopy(const std::string& module, uint64_t size, const std::string& path) {
    std::ifstream in(module, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A size equal to the file's length passes and copies it whole.
    if (bytes.size() < size) return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(size));
    return bool(out);
}

}  // namespace comtest
