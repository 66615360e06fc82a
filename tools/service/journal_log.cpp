// Journal log: priority prefixes for the journal's stream.
#include "journal_log.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

// Compares the device and inode in JOURNAL_STREAM with those of stderr, since a redirected stderr
// can leave the variable set, and prefixes lines with their priority for the journal.
bool StderrIsJournal() {
    const char* stream = std::getenv("JOURNAL_STREAM");
    if (!stream) return false;
    uintmax_t device = 0, inode = 0;
    if (std::sscanf(stream, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
    struct stat st {};
    return fstat(STDERR_FILENO, &st) == 0 && uintmax_t(st.st_dev) == device &&
           uintmax_t(st.st_ino) == inode;
}

// A kWarning line "disk slow" becomes "<4>disk slow".
std::string JournalLine(bool journal, LogPriority priority, const std::string& text) {
    if (!journal) return text;
    return "<" + std::to_string(int(priority)) + ">" + text;
}
