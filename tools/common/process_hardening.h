// Process-wide protection of secrets: no core dump that could hold a camera password, and a
// string that wipes its bytes when it goes.
#pragma once

#include <string>

namespace tstool {

// Turns core dumps off for this process (not dumpable, core size limit 0), so a crash never
// writes a password held in memory to disk. Call first thing in main.
void DisableCoreDumps();

// Overwrites the string's whole buffer with zeros (explicit_bzero, not optimised away) and
// empties it.
void Wipe(std::string& secret);

// Overwrites with '*' the password of every URL's user:password@ in the program's arguments
// (also "--url=..."), so ps and /proc/PID/cmdline no longer show it, as curl does. Call once the
// arguments were parsed (the parser keeps copies); argv stays as long as before.
void HideUrlPasswords(int argc, char** argv);

// The message with the password of every URL's user:password@ starred: the arguments' URLs
// (quoted by the parser in its error messages) and any other word that holds one.
std::string HideUrlPasswordsInMessage(std::string message, int argc, char** argv);

// A secret held for the life of the object and wiped when it ends. Not copyable.
class Secret {
  public:
    Secret() = default;
    explicit Secret(std::string value) : value_(std::move(value)) { Wipe(value); }
    ~Secret() { Wipe(value_); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;
    Secret& operator=(std::string value) {
        Wipe(value_);
        value_ = std::move(value);
        Wipe(value);  // a short string leaves its bytes behind when moved from
        return *this;
    }
    const std::string& Value() const { return value_; }
    bool Empty() const { return value_.empty(); }

  private:
    std::string value_;
};

}  // namespace tstool
