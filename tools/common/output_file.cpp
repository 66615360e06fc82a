// Opening a file the tools write where others may have placed links.
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tstool {

std::string OutputPathProblem(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return {};
    if (S_ISLNK(st.st_mode)) return "is a symbolic link; not written through";
    if (S_ISDIR(st.st_mode)) return "it is a folder";
    if (!S_ISREG(st.st_mode)) return "is not a regular file";
    if (st.st_uid != geteuid())
        return "belongs to user " + std::to_string(st.st_uid) + "; not replaced";
    return {};
}

int OpenOutputFile(const std::string& path, std::string* error) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) {
        *error = std::strerror(errno);
        return -1;
    }
    // O_NONBLOCK: a FIFO put there must not hold the open; it is refused below.
    fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
        fcntl(fd, F_SETFL, 0) == 0 && ftruncate(fd, 0) == 0)
        return fd;
    const int saved = errno;
    if (fd >= 0) close(fd);
    *error = OutputPathProblem(path);
    if (error->empty()) *error = std::strerror(saved);
    return -1;
}

}  // namespace tstool
