// Journal log: the priority of each line the recorder writes to stderr, as the systemd journal
// reads it ("<3>" before an error line) when stderr is a journal stream.
#pragma once

#include <string>

// Syslog priorities as the journal takes them.
enum class LogPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6, kDebug = 7 };

// Whether stderr is connected to the journal: JOURNAL_STREAM names its device and inode.
bool StderrIsJournal();

// The line as written: "<N>" before it for the journal, nothing otherwise; text without its
// line end.
std::string JournalLine(bool journal, LogPriority priority, const std::string& text);
