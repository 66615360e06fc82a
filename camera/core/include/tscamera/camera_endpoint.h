// CameraEndpoint: a camera's address parsed once into the parts the HTTP calls take.
#pragma once

#include <tscom/strings.h>
#include <tscom/types.h>
#include <tswinhttp/winhttp.h>

// The camera settings hold the camera URL and the stream path as text. A connection parses
// them once into these parts and hands them to the HTTP calls as they are: host and port to
// WinHttpConnect, the request target to WinHttpOpenRequest, the scheme as its secure flag.
// Only the scheme, host and port of the camera URL count; its path, query and any
// user:password@ in it are not used (the login travels apart, as the user name and password
// settings, and never in an endpoint). A plain value: copy it freely; no thread contract.
struct CameraEndpoint {
    // 0 when the camera URL parsed; else the error WinHttpCrackUrl gave for it, which a
    // connection attempt reports (scheme, host and port are then empty). An endpoint made
    // without Parse names no camera.
    DWORD dwParseError = ERROR_WINHTTP_INVALID_URL;
    INTERNET_SCHEME nScheme = 0;
    TsWString strHost;  // as WinHttpCrackUrl gives it (an IPv6 literal without brackets)
    INTERNET_PORT nPort = 0;
    TsWString strTarget;  // the stream path, the request target as given

    // Parses the camera URL (null is the empty URL) and takes the stream path (null: "") as the
    // request target.
    static CameraEndpoint Parse(LPCWSTR pszUrl, LPCWSTR pszStreamPath);

    bool IsValid() const { return dwParseError == 0; }
    bool IsSecure() const { return nScheme == INTERNET_SCHEME_HTTPS; }
    // The same camera: both valid, the same scheme and port, the same host without regard to
    // ASCII case. The request target does not count.
    bool SameCamera(const CameraEndpoint& other) const;
};
