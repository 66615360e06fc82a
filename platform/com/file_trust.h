// Whether a file that decides which code runs (a module, the registry) can be trusted.
#pragma once

#include <string>

namespace tscom {

// True when nobody but the caller (the effective user) or root can have written the file at
// path, or can replace it: it and its folder are owned by the caller or root and writable by
// no one else (no group or other write bit, as ssh's StrictModes asks of its files). Symbolic
// links are followed to the real file, whose folder is the one checked. Otherwise false with
// the reason in *problem ("writable by others than its owner (mode 0666)", "its folder /m is
// owned by user 1001, not by you or root"). A file that does not exist passes (its absence is
// reported by whoever opens it).
bool FileIsTrusted(const std::string& path, bool checkFolder, std::string* problem);

}  // namespace tscom
