// WinHttpCrackUrl: splitting an http or https URL into its components.
#include <cstring>
#include <string_view>

#include "tscom/strings.h"
#include "tswinhttp/winhttp.h"

namespace {

// Splits a URL in one pass from left to right: scheme, user info, host, port, path, extra info.
// Each step works out offsets into the caller's string, and nothing is written to the caller's
// structure until the whole URL has parsed, so a malformed URL leaves it untouched. Fill then
// hands out each component, either as a pointer into the URL or as a copy in the caller's buffer.
// Letter case is ignored only when the scheme is matched, and nothing is unescaped.
bool EqualsAsciiNoCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
        if (x != y) return false;
    }
    return true;
}

// Fills one component as its pointer and length ask (see the header); false when a caller's
// buffer is too small.
bool Fill(LPWSTR* pointer, DWORD* length, const WCHAR* start, size_t count) {
    // A zero length means the caller does not want this component, so its pointer stays as it was.
    if (*length == 0) return true;
    // The pointer handed back lies inside the URL. It has no terminator of its own and is valid
    // only as long as the caller's string.
    if (*pointer == nullptr) {
        *pointer = const_cast<LPWSTR>(start);
        *length = DWORD(count);
        return true;
    }
    // The size asked for includes the terminator, while the length on success leaves it out: an
    // 11-character host needs 12 and then reports 11.
    if (*length < count + 1) {
        *length = DWORD(count + 1);
        return false;
    }
    std::memcpy(*pointer, start, count * sizeof(WCHAR));
    (*pointer)[count] = 0;
    *length = DWORD(count);
    return true;
}

}  // namespace

BOOL WinHttpCrackUrl(LPCWSTR pwszUrl, DWORD dwUrlLength, DWORD dwFlags, LPURL_COMPONENTS uc) {
    if (!pwszUrl || !uc || uc->dwStructSize != sizeof(URL_COMPONENTS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // With a length given, the URL needs no terminator; zero means it is measured up to one.
    const std::u16string_view url(pwszUrl, dwUrlLength ? dwUrlLength : size_t(lstrlenW(pwszUrl)));

    const size_t colon = url.find(u':');
    if (colon == std::u16string_view::npos || colon == 0) {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    const std::u16string_view scheme = url.substr(0, colon);
    INTERNET_SCHEME nScheme;
    INTERNET_PORT defaultPort;
    if (EqualsAsciiNoCase(scheme, u"http")) {
        nScheme = INTERNET_SCHEME_HTTP;
        defaultPort = INTERNET_DEFAULT_HTTP_PORT;
    } else if (EqualsAsciiNoCase(scheme, u"https")) {
        nScheme = INTERNET_SCHEME_HTTPS;
        defaultPort = INTERNET_DEFAULT_HTTPS_PORT;
    } else {
        SetLastError(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
        return FALSE;
    }
    // A URL that ends at the colon gives an empty piece here, which fails the comparison.
    if (url.substr(colon + 1, 2) != u"//") {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return FALSE;
    }

    const size_t authorityStart = colon + 3;
    size_t authorityEnd = url.find_first_of(u"/?#", authorityStart);
    if (authorityEnd == std::u16string_view::npos) authorityEnd = url.size();
    const std::u16string_view authority = url.substr(authorityStart, authorityEnd - authorityStart);

    // user[:password]@ before the host.
    size_t hostStart = authorityStart;
    // Without user info both pieces stay empty at offset 0, so a caller asking for pointers gets
    // the URL's start with length 0.
    size_t userStart = 0, userLen = 0, passStart = 0, passLen = 0;
    bool hasUserInfo = false;
    // The last @ ends the user info but the first colon splits it: "u:p:q@r@host" gives user "u",
    // password "p:q@r" and host "host".
    if (size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
        hasUserInfo = true;
        const std::u16string_view info = authority.substr(0, at);
        const size_t sep = info.find(u':');
        userStart = authorityStart;
        userLen = sep == std::u16string_view::npos ? info.size() : sep;
        if (sep != std::u16string_view::npos) {
            passStart = authorityStart + sep + 1;
            passLen = info.size() - sep - 1;
        }
        hostStart = authorityStart + at + 1;
    }
    // A bare @ with no name before it counts as user info too.
    if (hasUserInfo && (dwFlags & ICU_REJECT_USERPWD)) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return FALSE;
    }

    // host, [IPv6 literal], then an optional :port.
    std::u16string_view hostPort = url.substr(hostStart, authorityEnd - hostStart);
    size_t hostOffset = hostStart, hostLen;
    std::u16string_view portText;
    bool hasPort = false;
    // The brackets keep the colons of an IPv6 address apart from the port's. For "[::1]:8080",
    // close is 4, so the host is the 3 characters "::1" and the rest is ":8080".
    if (!hostPort.empty() && hostPort[0] == u'[') {
        const size_t close = hostPort.find(u']');
        if (close == std::u16string_view::npos) {
            SetLastError(ERROR_WINHTTP_INVALID_URL);
            return FALSE;
        }
        hostOffset = hostStart + 1;
        hostLen = close - 1;
        const std::u16string_view rest = hostPort.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != u':') {
                SetLastError(ERROR_WINHTTP_INVALID_URL);
                return FALSE;
            }
            hasPort = true;
            portText = rest.substr(1);
        }
    } else {
        const size_t sep = hostPort.find(u':');
        hostLen = sep == std::u16string_view::npos ? hostPort.size() : sep;
        if (sep != std::u16string_view::npos) {
            hasPort = true;
            portText = hostPort.substr(sep + 1);
        }
    }
    if (hostLen == 0) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return FALSE;
    }
    INTERNET_PORT port = defaultPort;
    // A colon with nothing after it keeps the scheme's default port.
    if (hasPort && !portText.empty()) {
        unsigned long value = 0;
        for (char16_t c : portText) {
            // Testing the value before each further digit keeps it at 655359 or less, so a long
            // run of digits cannot overflow.
            if (c < u'0' || c > u'9' || value > 65535) {
                SetLastError(ERROR_WINHTTP_INVALID_URL);
                return FALSE;
            }
            value = value * 10 + (c - u'0');
        }
        // The loop does not test the value after its last digit, so 65536 is caught here.
        if (value > 65535) {
            SetLastError(ERROR_WINHTTP_INVALID_URL);
            return FALSE;
        }
        port = INTERNET_PORT(value);
    }

    // Path up to '?' or '#', extra info from there on.
    size_t extraStart = url.find_first_of(u"?#", authorityEnd);
    if (extraStart == std::u16string_view::npos) extraStart = url.size();

    const WCHAR* base = url.data();
    bool fits = true;
    // The results are gathered without stopping at the first failure, so one call tells the caller
    // the size needed for every buffer that is too small. Components that fit are filled even
    // then.
    fits &= Fill(&uc->lpszScheme, &uc->dwSchemeLength, base, colon);
    fits &= Fill(&uc->lpszHostName, &uc->dwHostNameLength, base + hostOffset, hostLen);
    fits &= Fill(&uc->lpszUserName, &uc->dwUserNameLength, base + userStart, userLen);
    fits &= Fill(&uc->lpszPassword, &uc->dwPasswordLength, base + passStart, passLen);
    fits &= Fill(&uc->lpszUrlPath, &uc->dwUrlPathLength, base + authorityEnd,
                 extraStart - authorityEnd);
    fits &= Fill(&uc->lpszExtraInfo, &uc->dwExtraInfoLength, base + extraStart,
                 url.size() - extraStart);
    uc->nScheme = nScheme;
    uc->nPort = port;
    if (!fits) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    return TRUE;
}
