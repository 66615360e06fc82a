// CameraEndpoint: parsing a camera URL once, and comparing the cameras two endpoints name.
#include <tscamera/camera_endpoint.h>
#include <tscom/kernel.h>

namespace {

WCHAR AsciiLower(WCHAR c) {
    return c >= 'A' && c <= 'Z' ? WCHAR(c + ('a' - 'A')) : c;
}

bool EqualNoCase(const TsWString& a, const TsWString& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    return true;
}

}  // namespace

CameraEndpoint CameraEndpoint::Parse(LPCWSTR pszUrl, LPCWSTR pszStreamPath) {
    CameraEndpoint endpoint;
    endpoint.strTarget = pszStreamPath ? pszStreamPath : WSTR("");
    // A host name of at most 255 characters, as a DNS name is; a longer one fails the parse
    // (ERROR_INSUFFICIENT_BUFFER).
    WCHAR host[256] = {};
    URL_COMPONENTS uc = {};
    uc.dwStructSize = sizeof(uc);
    uc.dwSchemeLength = DWORD(-1);
    uc.lpszHostName = host;
    uc.dwHostNameLength = 256;
    uc.dwUrlPathLength = DWORD(-1);
    if (!WinHttpCrackUrl(pszUrl ? pszUrl : WSTR(""), 0, 0, &uc)) {
        // Failed is failed, even where the platform leaves no error code.
        const DWORD error = GetLastError();
        endpoint.dwParseError = error ? error : ERROR_WINHTTP_INVALID_URL;
        return endpoint;
    }
    endpoint.dwParseError = 0;
    endpoint.nScheme = uc.nScheme;
    endpoint.strHost = host;
    endpoint.nPort = uc.nPort;
    return endpoint;
}

bool CameraEndpoint::SameCamera(const CameraEndpoint& other) const {
    return IsValid() && other.IsValid() && nScheme == other.nScheme && nPort == other.nPort &&
           EqualNoCase(strHost, other.strHost);
}
