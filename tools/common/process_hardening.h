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
