// CameraDefaults: reading the key=value settings file beside the module.
#include "camera_defaults.h"

#include <tscom/kernel.h>
#include <tscom/runtime.h>
#include <tscom/strings.h>
#include <tswinhttp/winhttp.h>

#include <fstream>
#include <string>

namespace {

// Turns a key=value text file into a CameraDefaults value and answers whether a URL or login
// matches what was loaded. Load finds the path and LoadPath parses it, passing each recognised
// value through Store into a fixed-size array. The two queries read only those arrays, so they
// give meaningful answers only on a loaded object.
constexpr const WCHAR* kFileName = WSTR("TsMjpgClient.defaults");

std::string Trim(const std::string& s) {
    // The carriage return is included so that files with CRLF line ends parse alike.
    const char* blanks = " \t\r\n";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// Copies value into dest when it fits, terminator included.
template <size_t N>
void Store(WCHAR (&dest)[N], const std::string& value) {
    TsWString wide = TsUtf8ToUtf16(value);
    // On overflow dest keeps what it held: its default, or the value of an earlier line with the
    // same key.
    if (wide.size() >= N) {
        OutputDebugStringA("TsMjpgClient: a default setting is too long and was ignored\n");
        return;
    }
    StringCchCopyW(dest, N, wide.c_str());
}

// What names one camera: scheme, host (lower case) and port, as the camera reader uses them.
struct CameraAddress {
    INTERNET_SCHEME scheme = 0;
    TsWString host;
    INTERNET_PORT port = 0;
    // Compares member by member, so host must already be lower case on both sides.
    bool operator==(const CameraAddress&) const = default;
};

bool Crack(const WCHAR* url, CameraAddress* out) {
    if (!url || !*url) return false;
    WCHAR host[256] = {};
    URL_COMPONENTS uc = {};
    uc.dwStructSize = sizeof(uc);
    // A length of -1 with no buffer asks for a pointer into url instead of a copy; only the host
    // is copied out.
    uc.dwSchemeLength = DWORD(-1);
    uc.lpszHostName = host;
    uc.dwHostNameLength = 256;
    uc.dwUrlPathLength = DWORD(-1);
    if (!WinHttpCrackUrl(url, 0, 0, &uc)) return false;
    out->scheme = uc.nScheme;
    out->host = host;
    for (WCHAR& c : out->host)
        if (c >= 'A' && c <= 'Z') c = WCHAR(c + ('a' - 'A'));
    out->port = uc.nPort;
    return true;
}

bool Equal(const WCHAR* a, const WCHAR* b) {
    return TsWStringView(a) == TsWStringView(b);
}

}  // namespace

bool CameraDefaults::IsBuiltInCamera(const WCHAR* url) const {
    CameraAddress given;
    if (!Crack(url, &given)) return false;
    for (const WCHAR* builtIn : {szCameraUrl, szAlternateUrl}) {
        CameraAddress known;
        // An unset built-in URL fails to crack, so it matches nothing.
        if (Crack(builtIn, &known) && known == given) return true;
    }
    return false;
}

bool CameraDefaults::AreBuiltInCredentials(const WCHAR* user, const WCHAR* password) const {
    if (!user || !password || (!szUserName[0] && !szPassword[0])) return false;
    return Equal(user, szUserName) && Equal(password, szPassword);
}

CameraDefaults CameraDefaults::LoadFile(const WCHAR* path) {
    // A path from wide characters is opened by its wide name on Windows.
    return LoadPath(std::filesystem::path(path ? path : WSTR("")));
}

CameraDefaults CameraDefaults::LoadPath(const std::filesystem::path& path) {
    CameraDefaults d;
    // Set before the file is opened, so the early return carries it too.
    StringCchCopyW(d.szStreamPath, TS_CAMERA_FIELD_CAPACITY, WSTR("MJPEG.CGI"));
    std::ifstream in(path);
    if (!in) {
        OutputDebugStringA("TsMjpgClient: no settings file beside the module\n");
        return d;
    }
    std::string line;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#') continue;
        // Only the first '=' splits, so "password=a=b" stores "a=b".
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
    return d;
}

CameraDefaults CameraDefaults::Load() {
    WCHAR modulePath[4096] = {};
    // Looking up this function's own address gives the module containing it, not the host
    // executable.
    HMODULE self = TsModuleFromAddress(reinterpret_cast<const void*>(&CameraDefaults::Load));
    DWORD n = GetModuleFileNameW(self, modulePath, 4096);
    // A full buffer means a truncated path; the empty name then yields plain defaults.
    if (n == 0 || n >= 4096) return LoadFile(WSTR(""));
    // The module's folder by the platform's path rules ('\\' or '/' on Windows).
    return LoadPath(std::filesystem::path(modulePath).replace_filename(kFileName));
}
