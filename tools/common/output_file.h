// Opening a file the tools write where others may have placed links.
#pragma once

#include <string>

namespace tstool {

// Opens path for writing without following a link in its last component: a new file is made
// with O_EXCL; an existing one is replaced (truncated) only when it is a regular file of the
// user's own. The descriptor, or -1 with *error the reason ("is a symbolic link; not written
// through", "belongs to user 1001; not replaced", "is not a regular file", or the system's).
int OpenOutputFile(const std::string& path, std::string* error);

// Why path may not be written as an output, from what is there now (a link, a file that is not
// regular or is another user's); empty when nothing is in the way.
std::string OutputPathProblem(const std::string& path);

}  // namespace tstool
