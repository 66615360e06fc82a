// TempDir: a fresh folder under the system's temporary directory, removed with its contents.
#pragma once

#include <string>

namespace tstest {

// Made by the constructor (mkdtemp); Path() is empty when it could not be made. The destructor
// removes it with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return path_; }
    // The path of name inside the folder.
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    // The same two, as the media suites spell them.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return File(name); }

  private:
    std::string path_;
};

}  // namespace tstest
