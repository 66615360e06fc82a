// CameraDefaults: reading the key=value settings file beside the module.
#include "camera_defaults.h"

#include <tscom/kernel.h>
#include <tscom/runtime.h>
#include <tscom/strings.h>
#include <tswinhttp/winhttp.h>

#include <fstream>
#include <string>

namespace {

constexpr const WCHAR* kFileName = WSTR("TsMjpgClient.defaults");

std::string Trim(const std::string& s) {
    // The carriage return is among the blanks, so a file with CRLF line ends yields the same keys
    // and values as one with LF.
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    // An all-blank string has no first character to keep, and substr would throw on npos.
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Copies value into dest when it fits, terminator included.
template <size_t N>
void Store(WCHAR (&dest)[N], const std::string& value) {
    TsWString wide = TsUtf8ToUtf16(value);
    // N counts the terminator, so the longest value that fits has N - 1 units. On a longer one
    // dest keeps what it held: its default, or the value of an earlier line with the same key.
    if (wide.size() >= N) {
        OutputDebugStringA("TsMjpgClient: a default setting is too long and was ignored\n");
        return;
    }
    StringCchCopyW(dest, N, wide.c_str());
}

bool Equal(const WCHAR* a, const WCHAR* b) {
    return TsWStringView(a) == TsWStringView(b);
}

}  // namespace

bool CameraDefaults::IsBuiltInCamera(const CameraEndpoint& camera) const {
    return camera.SameCamera(cameraEndpoint) || camera.SameCamera(alternateEndpoint);
}

bool CameraDefaults::AreBuiltInCredentials(const WCHAR* user, const WCHAR* password) const {
    // With neither setting filled in, two empty arguments would otherwise match and count as
    // built-in credentials.
    if (!user || !password || (!szUserName[0] && !szPassword[0])) return false;
    return Equal(user, szUserName) && Equal(password, szPassword);
}

CameraDefaults CameraDefaults::LoadFile(const WCHAR* path) {
    // A path from wide characters is opened by its wide name on Windows.
    return LoadPath(std::filesystem::path(path ? path : WSTR("")));
}

CameraDefaults CameraDefaults::LoadPath(const std::filesystem::path& path) {
    CameraDefaults d;
    // Set before the file is read, so it survives a missing file or key; a line "stream_path="
    // still replaces it with an empty path.
    StringCchCopyW(d.szStreamPath, TS_CAMERA_FIELD_CAPACITY, WSTR("MJPEG.CGI"));
    std::ifstream in(path);
    if (!in) OutputDebugStringA("TsMjpgClient: no settings file beside the module\n");
    std::string line;
    while (in && std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' separates, so "password=a=b" gives the value "a=b".
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "camera_url")
            Store(d.szCameraUrl, value);
        else if (key == "alternate_url")
            Store(d.szAlternateUrl, value);
        else if (key == "user")
            Store(d.szUserName, value);
        else if (key == "password")
            Store(d.szPassword, value);
        else if (key == "stream_path")
            Store(d.szStreamPath, value);
    }
    // Parsed after the loop because both endpoints need the final stream path, whose line may
    // follow the URLs.
    d.cameraEndpoint = CameraEndpoint::Parse(d.szCameraUrl, d.szStreamPath);
    d.alternateEndpoint = CameraEndpoint::Parse(d.szAlternateUrl, d.szStreamPath);
    return d;
}

CameraDefaults CameraDefaults::Load() {
    WCHAR modulePath[4096] = {};
    // The address of a function in this module finds the module itself; a null handle would name
    // the host executable.
    HMODULE self = TsModuleFromAddress(reinterpret_cast<const void*>(&CameraDefaults::Load));
    DWORD n = GetModuleFileNameW(self, modulePath, 4096);
    // Zero means failure, and a full buffer means a truncated path that could point to the wrong
    // folder. The empty path opens no file, which leaves the defaults.
    if (n == 0 || n >= 4096) return LoadFile(WSTR(""));
    // The module's folder by the platform's path rules ('\\' or '/' on Windows).
    return LoadPath(std::filesystem::path(modulePath).replace_filename(kFileName));
}
