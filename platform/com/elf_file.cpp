// Checking a module's ELF header and program headers against the size of its file.
#include "elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace tscom {

namespace {

// Reads exactly n bytes at offset.
bool ReadAt(int fd, void* buf, size_t n, uint64_t offset) {
    auto* p = static_cast<char*>(buf);
    while (n > 0) {
        ssize_t got = pread(fd, p, n, off_t(offset));
        if (got <= 0) return false;
        p += got;
        n -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

// Whether [offset, offset + length) lies within a file of size bytes, without overflow.
bool Within(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

constexpr unsigned char kNativeClass = __ELF_NATIVE_CLASS == 64 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kNativeData =
    __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

bool ElfFileIsWhole(const std::string& path) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return false;
    struct stat st;
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const uint64_t size = uint64_t(st.st_size);

    ElfW(Ehdr) eh;
    if (size < sizeof eh || !ReadAt(fd.get(), &eh, sizeof eh, 0)) return false;
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != kNativeClass ||
        eh.e_ident[EI_DATA] != kNativeData || eh.e_ident[EI_VERSION] != EV_CURRENT ||
        eh.e_version != EV_CURRENT || eh.e_type != ET_DYN || eh.e_ehsize != sizeof eh)
        return false;
    // PN_XNUM (the count kept in the first section header) never occurs in a shared object.
    if (eh.e_phentsize != sizeof(ElfW(Phdr)) || eh.e_phnum == 0 || eh.e_phnum == PN_XNUM)
        return false;
    const uint64_t tableBytes = uint64_t(eh.e_phnum) * sizeof(ElfW(Phdr));
    if (!Within(eh.e_phoff, tableBytes, size)) return false;

    std::vector<ElfW(Phdr)> ph(eh.e_phnum);
    if (!ReadAt(fd.get(), ph.data(), tableBytes, eh.e_phoff)) return false;
    bool loads = false;
    for (const auto& p : ph) {
        if (!Within(p.p_offset, p.p_filesz, size)) return false;
        if (p.p_type == PT_LOAD) {
            if (p.p_filesz > p.p_memsz) return false;
            loads = true;
        }
    }
    return loads;
}

}  // namespace tscom
