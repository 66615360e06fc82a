// Test fixture helpers: a temporary folder holding a registry database of its own.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

class TempRegistry {
  public:
    TempRegistry() {
        char pattern[] = "/tmp/ts-reg-XXXXXX";
        dir_ = mkdtemp(pattern);
        path_ = dir_ + "/registry.db";
        setenv("TS_REGISTRY", path_.c_str(), 1);
    }
    ~TempRegistry() {
        unsetenv("TS_REGISTRY");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    const std::string& dir() const { return dir_; }
    const std::string& path() const { return path_; }

  private:
    std::string dir_;
    std::string path_;
};
