// The ownership and mode checks of the files that decide which code runs.
#include "file_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

namespace tscom {

namespace {

std::string Mode(mode_t mode) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04o", unsigned(mode & 07777));
    return buf;
}

// Checks one file or folder; prefix starts the reason.
bool Trusted(const std::string& path, const std::string& prefix, std::string* problem) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return true;
    const uid_t me = geteuid();
    if (st.st_uid != me && st.st_uid != 0) {
        *problem = prefix + "owned by user " + std::to_string(st.st_uid) + ", not by you or root";
        return false;
    }
    if (st.st_mode & (S_IWGRP | S_IWOTH)) {
        *problem = prefix + "writable by others than its owner (mode " + Mode(st.st_mode) + ")";
        return false;
    }
    return true;
}

}  // namespace

bool FileIsTrusted(const std::string& path, bool checkFolder, std::string* problem) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return true;
    const std::string file = real;
    if (!Trusted(file, "", problem)) return false;
    if (!checkFolder) return true;
    auto folderOf = [](const std::string& p) {
        const size_t slash = p.rfind('/');
        if (slash == std::string::npos) return std::string(".");
        return slash == 0 ? std::string("/") : p.substr(0, slash);
    };
    // The folder of the real file, and that of the name given when it is a link (whoever can
    // write there can point the link elsewhere).
    for (std::string folder : {folderOf(file), folderOf(path)}) {
        if (realpath(folder.c_str(), real)) folder = real;
        if (!Trusted(folder, "its folder " + folder + " is ", problem)) return false;
    }
    return true;
}

}  // namespace tscom
