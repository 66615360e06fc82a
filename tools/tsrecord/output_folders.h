// OutputFolders: the output folders tsrecord makes with --make-dirs, and where it may make them.
#pragma once

#include <string>
#include <vector>

// The folders --make-dirs may make folders in: those of $STATE_DIRECTORY (systemd's
// StateDirectory=, ':'-separated), else the working directory.
std::vector<std::string> MakeDirsRoots();

// Makes the missing folders of path's folder (mode 0750) when they lie inside one of roots
// (the existing part resolved, links included); empty when done or nothing was missing, else
// why not.
std::string MakeOutputFolders(const std::string& path, const std::vector<std::string>& roots);
