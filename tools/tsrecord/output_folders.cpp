// OutputFolders: the output folders made with --make-dirs.
#include "output_folders.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// Limits where --make-dirs may create folders and creates them there. MakeDirsRoots gives the
// permitted roots and MakeOutputFolders takes such a list: it splits the output's folder into an
// existing and a missing part, checks the resolved existing part against the roots through Inside,
// then makes the missing folders from the top down.
std::vector<std::string> MakeDirsRoots() {
    std::vector<std::string> roots;
    if (const char* state = std::getenv("STATE_DIRECTORY"); state && *state) {
        std::string list = state;
        // Empty entries are skipped: "/a::/b" gives /a and /b.
        for (size_t start = 0; start <= list.size();) {
            const size_t end = std::min(list.find(':', start), list.size());
            if (end > start) roots.push_back(list.substr(start, end - start));
            start = end + 1;
        }
        return roots;
    }
    std::error_code ec;
    roots.push_back(fs::current_path(ec).string());
    return roots;
}

namespace {

// Whether inner is root or lies below it (both resolved).
bool Inside(const fs::path& inner, const fs::path& root) {
    // Compares whole path components, so /data2 is not inside /data although the string begins the
    // same.
    auto i = inner.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++i)
        if (i == inner.end() || *i != *r) return false;
    return true;
}

}  // namespace

std::string MakeOutputFolders(const std::string& path, const std::vector<std::string>& roots) {
    std::error_code ec;
    const fs::path folder = fs::absolute(path, ec).parent_path().lexically_normal();
    if (ec) return "cannot resolve " + path;
    // A folder already there is accepted wherever it lies; the roots limit only the making.
    if (fs::is_directory(folder, ec)) return {};
    // The deepest folder that exists; what is below it is made.
    fs::path existing = folder;
    std::vector<fs::path> missing;
    // symlink_status does not follow links, so a dangling link counts as existing and canonical
    // then refuses it. Names are collected deepest first: with only /srv there, /srv/a/b gives b,
    // a, hence the reverse loop below.
    while (!fs::exists(fs::symlink_status(existing, ec)) && existing.has_relative_path()) {
        missing.push_back(existing.filename());
        existing = existing.parent_path();
    }
    const fs::path resolved = fs::canonical(existing, ec);
    if (ec || !fs::is_directory(resolved, ec)) return existing.string() + " is not a folder";
    bool allowed = false;
    for (const std::string& root : roots) {
        std::error_code rootEc;
        const fs::path r = fs::canonical(root, rootEc);
        if (!rootEc && Inside(resolved, r)) allowed = true;
    }
    if (!allowed)
        return "the folder " + folder.string() +
               " does not exist, and --make-dirs makes folders only inside " +
               (roots.empty() ? std::string("none") : roots.front()) +
               (roots.size() > 1 ? " and the other folders of STATE_DIRECTORY" : "");
    fs::path made = resolved;
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        made /= *it;
        // EEXIST passes, since another process may have made the folder meanwhile.
        if (mkdir(made.c_str(), 0750) != 0 && errno != EEXIST)
            return "cannot make the folder " + made.string() + " (" + std::strerror(errno) + ")";
    }
    return {};
}
