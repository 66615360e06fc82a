// A registry database of the test's own in a temporary folder, selected through TS_REGISTRY.
#pragma once

#include <string>

#include "child_process.h"

namespace tstest {

// Points TS_REGISTRY at registry.db in a fresh temporary folder for the object's lifetime; the
// folder and the database go with it. Create it before the first registry call of the test.
class TempRegistry {
  public:
    TempRegistry();
    ~TempRegistry();
    TempRegistry(const TempRegistry&) = delete;
    TempRegistry& operator=(const TempRegistry&) = delete;
    // The temporary folder, for files the test puts beside the database.
    const std::string& Dir() const { return dir_.Path(); }
    // The database file (it exists once the registry has been written).
    const std::string& Path() const { return path_; }

  private:
    TempDir dir_;
    std::string path_;
};

}  // namespace tstest
