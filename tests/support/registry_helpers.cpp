// Reading what registration wrote under HKEY_CLASSES_ROOT, and running tsregsvr.
#include "registry_helpers.h"

#include <limits.h>
#include <stdlib.h>

#include "child_process.h"

namespace tstest {

std::u16string RegString(const std::u16string& key, const WCHAR* name, bool* found) {
    // Cleared first, so every early return below reports the value as not found.
    if (found) *found = false;
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
    WCHAR buf[2048];
    // The size is in bytes, not characters: 4096 for the 2048 of buf.
    DWORD cb = sizeof buf;
    DWORD type = 0;
    LONG r = RegQueryValueExW(h, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    // Closed before the result is examined, so no return path leaks the key.
    RegCloseKey(h);
    if (r != ERROR_SUCCESS || type != REG_SZ) return {};
    if (found) *found = true;
    return std::u16string(buf);
}

bool RegKeyExists(const std::u16string& key) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(h);
    return true;
}

std::u16string ModulePath(const char* path) {
    char full[PATH_MAX];
    // realpath also resolves symbolic links and fails when the file does not exist; the path then
    // stays as given, possibly relative.
    return TsUtf8ToUtf16(realpath(path, full) ? full : path);
}

std::u16string ClassKey(REFCLSID clsid) {
    return u"CLSID\\" + TsGuidToWString(clsid);
}

int RunRegsvr(const std::vector<std::string>& args, std::string* out) {
    // The program itself is argv[0], so the caller's args start at argv[1].
    std::vector<std::string> argv = {TSREGSVR};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv, 30000, out);
}

}  // namespace tstest
