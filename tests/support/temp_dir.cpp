// TempDir: a fresh folder under the system's temporary directory, removed with its contents.
#include "temp_dir.h"

#include <stdlib.h>

#include <filesystem>

namespace tstest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tstest-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace tstest
