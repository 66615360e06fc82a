// RetentionPolicy: which files a camera's output pattern made in its folder, and the deletion of
// the oldest of them to keep a camera's recordings within an age and a total size.
#pragma once

#include <cstdint>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

// "50G", "500M", "1.5T", "1048576": a size in bytes, K/M/G/T as powers of 1024 (an optional
// "B" or "iB" after the letter). False for anything else, zero or a negative size.
bool ParseByteSize(const std::string& text, uint64_t* bytes);

// The names an output pattern gives its files: the strftime tokens in the file name matched by
// what they can produce, and the "-2", "-3", ... that the recorder adds before the extension
// when a name is taken. Only the file name may hold tokens; the folder is fixed.
class OutputPattern {
  public:
    OutputPattern() = default;
    // False with *error set when the folder holds tokens, or the name a token whose output
    // cannot be told from the text around it (%c, %x, %D and the like).
    static bool Parse(const std::string& pattern, OutputPattern* out, std::string* error);

    const std::string& Folder() const { return folder_; }
    // Whether a file of this name (no folder) in Folder() is one the pattern makes.
    bool Matches(const std::string& fileName) const;

  private:
    std::string folder_;
    std::regex name_;
};

struct RetentionLimits {
    double keepDays = 0;     // older files are deleted; 0: no age limit
    uint64_t keepBytes = 0;  // the camera's files together, the one being written included
    bool Any() const { return keepDays > 0 || keepBytes > 0; }
    bool operator==(const RetentionLimits&) const = default;
};

// One camera's policy. Thread contract: one thread at a time (the camera's recorder thread).
// A file is deleted only when it is a regular file (no link, folder or device) in the
// pattern's folder that the camera's pattern matches and no other camera's pattern in the same
// folder does, and it is not the file being written.
class RetentionPolicy {
  public:
    struct File {
        std::string path;
        uint64_t bytes = 0;
        std::time_t modified = 0;
    };

    // others: the output patterns of the process's other cameras.
    RetentionPolicy(OutputPattern own, std::vector<OutputPattern> others, RetentionLimits limits);

    const RetentionLimits& Limits() const { return limits_; }
    // The camera's files in its folder, oldest first (by modification time, then name);
    // current (the file being written, may be empty) is left out of the list but its size is
    // added to *currentBytes when given.
    std::vector<File> List(const std::string& current, uint64_t* currentBytes = nullptr) const;
    // Deletes the oldest finished files until both limits hold (now: for the age limit).
    // Returns the files deleted; a file that cannot be deleted is skipped and named in
    // *failures when given.
    std::vector<File> Apply(const std::string& current, std::time_t now,
                            std::vector<std::string>* failures = nullptr) const;
    // Deletes the oldest finished file whatever the limits say (a full disk); false when none
    // is left to delete.
    bool FreeOldest(const std::string& current, File* removed) const;

  private:
    bool Ours(const std::string& name) const;

    OutputPattern own_;
    std::vector<OutputPattern> others_;  // those in own_'s folder only
    RetentionLimits limits_;
};
