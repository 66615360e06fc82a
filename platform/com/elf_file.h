// The check a module file passes before it is handed to dlopen.
#pragma once

#include <string>

namespace tscom {

// True when path holds a whole ELF shared object of this process's class and byte order: its
// header is sane and its program headers, and every file range they name, lie within the
// file. dlopen maps the segments without comparing them with the file's size, so a truncated
// module would fault (SIGBUS) on the first page past its end instead of failing to load.
bool ElfFileIsWhole(const std::string& path);

}  // namespace tscom
