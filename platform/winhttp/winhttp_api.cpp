// The WinHTTP entry points: argument checks, handle look-up and hand-over to the transfer.
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "curl_request.h"
#include "internet_handle.h"
#include "tscom/strings.h"
#include "tswinhttp/winhttp.h"

using namespace tswinhttp;

namespace {

// Returns FALSE so that an entry point can set the error and leave in one statement. Functions
// that return a handle set the error themselves and return nullptr instead.
BOOL FailWith(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Turns a transfer's error number into the API convention: 0 becomes TRUE, anything else FALSE
// with that number as the last error. Success also clears the last error, so a number left by an
// earlier call is not mistaken for this one's.
BOOL Result(DWORD error) {
    if (error) return FailWith(error);
    SetLastError(0);
    return TRUE;
}

// A null pointer becomes an empty string, so callers need only one test for both: WinHttpConnect
// refuses an empty host, and RequestTarget turns an empty name into "/".
std::string Utf8(LPCWSTR text) {
    return text ? TsUtf16ToUtf8(text) : std::string();
}

// WinHTTP's 0 and -1 both wait without limit.
bool ToTimeout(int value, int* out) {
    // On failure *out stays untouched. Otherwise 0 and -1 both become -1, the "no limit" value of
    // Timeouts, and 1500 stays 1500.
    if (value < -1) return false;
    *out = value <= 0 ? -1 : value;
    return true;
}

// The request target as sent: a leading '/', and every byte that may not appear in a request
// target percent-encoded (so no control character can reach the request line).
std::string RequestTarget(LPCWSTR objectName) {
    const std::string raw = Utf8(objectName);
    std::string target;
    if (raw.empty() || raw[0] != '/') target += '/';
    static const char kHex[] = "0123456789ABCDEF";
    // Works on UTF-8 bytes, and they must be unsigned: a signed char would make the comparisons
    // and the index c >> 4 negative for bytes from 0x80 up. For example "é" is C3 A9 and becomes
    // "%C3%A9".
    for (unsigned char c : raw) {
        // The c <= 0x20 test has to come before strchr, which would also match a zero byte as the
        // end of its list. '%' and '?' are not in the list, so "a%20b?x=1" keeps its escape and
        // its query and becomes "/a%20b?x=1". '#' becomes "%23" and so does not start a fragment.
        if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}#", c)) {
            target += '%';
            target += kHex[c >> 4];
            target += kHex[c & 15];
        } else {
            target += char(c);
        }
    }
    return target;
}

// The caller must keep the returned pointer for the whole call. WinHttpCloseHandle on another
// thread removes the table's reference and cancels the transfer, and this reference then keeps the
// object alive until the blocked call has returned. On null the last error is already set, so
// callers just return FALSE.
std::shared_ptr<Request> RequestOf(HINTERNET h) {
    return LookupHandleOf<Request>(h, HandleKind::kRequest);
}

// Writes text (one UTF-16 unit per header byte) into a caller's buffer, as WinHttpQueryHeaders
// does: the size needed includes the terminator; the size written does not.
BOOL CopyOut(const std::string& text, LPVOID buffer, LPDWORD length) {
    // For "200" this is (3 + 1) * 2 = 8 bytes, while a successful copy reports 6. A caller can
    // therefore pass a null buffer first, allocate the size it gets back and call again.
    const DWORD needed = DWORD((text.size() + 1) * sizeof(WCHAR));
    if (!buffer || *length < needed) {
        *length = needed;
        return FailWith(ERROR_INSUFFICIENT_BUFFER);
    }
    auto* out = static_cast<WCHAR*>(buffer);
    // Goes by size() and not by a terminator, because the text for WINHTTP_QUERY_RAW_HEADERS
    // contains NULs. The cast to unsigned char keeps byte 0xE9 as 0x00E9 instead of sign-extending
    // it to 0xFFE9.
    for (size_t i = 0; i < text.size(); ++i) out[i] = WCHAR(static_cast<unsigned char>(text[i]));
    out[text.size()] = 0;
    *length = DWORD(text.size() * sizeof(WCHAR));
    return Result(0);
}

}  // namespace

HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                      LPCWSTR pszProxyBypassW, DWORD dwFlags) try {
    if (dwFlags & WINHTTP_FLAG_ASYNC) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (dwAccessType != WINHTTP_ACCESS_TYPE_DEFAULT_PROXY &&
        dwAccessType != WINHTTP_ACCESS_TYPE_NO_PROXY &&
        dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY &&
        dwAccessType != WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // A named proxy without a name is refused here, so a session with this access type has a
    // non-empty proxy string.
    if (dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY && (!pszProxyW || !*pszProxyW)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto session = std::make_shared<Session>();
    session->userAgent = Utf8(pszAgentW);
    session->accessType = dwAccessType;
    // For the other access types a proxy or bypass list passed by the caller is ignored and both
    // strings stay empty.
    if (dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) {
        session->proxy = Utf8(pszProxyW);
        session->bypass = Utf8(pszProxyBypassW);
    }
    SetLastError(0);
    // Registered last, once its fields are filled in: from here on other threads can reach the
    // session, and only its time-outs are guarded by a mutex.
    return RegisterHandle(std::move(session));
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL WinHttpSetTimeouts(HINTERNET hInternet, int nResolveTimeout, int nConnectTimeout,
                        int nSendTimeout, int nReceiveTimeout) {
    Timeouts t;
    // All four values are checked before the handle is looked up, so one bad value changes
    // nothing, and it is reported as ERROR_INVALID_PARAMETER even when the handle is bad too.
    if (!ToTimeout(nResolveTimeout, &t.resolveMs) || !ToTimeout(nConnectTimeout, &t.connectMs) ||
        !ToTimeout(nSendTimeout, &t.sendMs) || !ToTimeout(nReceiveTimeout, &t.receiveMs))
        return FailWith(ERROR_INVALID_PARAMETER);
    std::shared_ptr<InternetHandle> object = LookupHandle(hInternet);
    if (!object) return FALSE;
    switch (object->Kind()) {
        case HandleKind::kSession:
            // Affects only requests opened later, since WinHttpOpenRequest copies the session's
            // time-outs into the request's settings.
            static_cast<Session&>(*object).SetTimeouts(t);
            return Result(0);
        case HandleKind::kRequest:
            return Result(static_cast<Request&>(*object).transfer->SetTimeouts(t));
        // A connection has no time-outs of its own, so its handle is refused.
        default:
            return FailWith(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
    }
}

HINTERNET WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName, INTERNET_PORT nServerPort,
                         DWORD) try {
    std::shared_ptr<Session> session = LookupHandleOf<Session>(hSession, HandleKind::kSession);
    if (!session) return nullptr;
    // The host is stored without brackets: "[::1]" becomes "::1", and WinHttpOpenRequest puts them
    // back when it builds the URL. "[]" becomes empty and is refused below.
    std::string host = Utf8(pswzServerName);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    // The host is later pasted into a URL, where these characters would end the host part or move
    // it elsewhere, as '@' or '/' would. ':' must stay allowed for IPv6 addresses.
    if (host.empty() || host.find_first_of("/?#@[] \t\r\n") != std::string::npos) {
        SetLastError(ERROR_WINHTTP_INVALID_URL);
        return nullptr;
    }
    auto connection = std::make_shared<Connection>();
    // This reference keeps the session usable for new requests even after the caller has closed
    // the session handle.
    connection->session = std::move(session);
    connection->host = std::move(host);
    // INTERNET_DEFAULT_PORT is stored as it is, because whether it means 80 or 443 depends on the
    // flags given to WinHttpOpenRequest.
    connection->port = nServerPort;
    SetLastError(0);
    return RegisterHandle(std::move(connection));
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

HINTERNET WinHttpOpenRequest(HINTERNET hConnect, LPCWSTR pwszVerb, LPCWSTR pwszObjectName,
                             LPCWSTR /*pwszVersion*/, LPCWSTR /*pwszReferrer*/,
                             LPCWSTR* /*ppwszAcceptTypes*/, DWORD dwFlags) try {
    std::shared_ptr<Connection> connection =
        LookupHandleOf<Connection>(hConnect, HandleKind::kConnection);
    if (!connection) return nullptr;
    // Only GET requests are offered by this layer.
    if (pwszVerb && Utf8(pwszVerb) != "GET") {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const bool secure = (dwFlags & WINHTTP_FLAG_SECURE) != 0;
    INTERNET_PORT port = connection->port;
    if (port == INTERNET_DEFAULT_PORT)
        port = secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
    const std::string& host = connection->host;
    const bool ipv6 = host.find(':') != std::string::npos;

    RequestSettings settings;
    settings.secure = secure;
    settings.url = std::string(secure ? "https://" : "http://") + (ipv6 ? "[" : "") + host +
                   (ipv6 ? "]" : "") + ":" + std::to_string(port) + RequestTarget(pwszObjectName);
    const Session& session = *connection->session;
    settings.userAgent = session.userAgent;
    settings.accessType = session.accessType;
    settings.proxy = session.proxy;
    settings.bypass = session.bypass;
    settings.timeouts = session.GetTimeouts();

    WINHTTP_STATUS_CALLBACK callback = nullptr;
    DWORD notifications = 0;
    session.GetStatusCallback(&callback, &notifications);

    auto request = std::make_shared<Request>();
    request->connection = std::move(connection);
    request->transfer = std::make_unique<CurlRequest>(std::move(settings));
    if (DWORD error = request->transfer->Init()) {
        SetLastError(error);
        return nullptr;
    }
    CurlRequest& transfer = *request->transfer;
    HINTERNET handle = RegisterHandle(std::move(request));
    transfer.SetStatusCallback(callback, notifications, handle);
    SetLastError(0);
    return handle;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL WinHttpSetCredentials(HINTERNET hRequest, DWORD AuthTargets, DWORD AuthScheme,
                           LPCWSTR pwszUserName, LPCWSTR pwszPassword, LPVOID) try {
    std::shared_ptr<Request> request = RequestOf(hRequest);
    if (!request) return FALSE;
    // The targets are compared as values, not tested as flags, so one call sets credentials for
    // either the server or the proxy.
    if (AuthTargets != WINHTTP_AUTH_TARGET_SERVER && AuthTargets != WINHTTP_AUTH_TARGET_PROXY)
        return FailWith(ERROR_INVALID_PARAMETER);
    std::string password = Utf8(pwszPassword);
    const DWORD error =
        request->transfer->SetCredentials(AuthTargets, AuthScheme, Utf8(pwszUserName), password);
    // Clears the UTF-8 copy made here before its memory is released. A plain memset could be
    // optimised away, as the string is not read again.
    if (!password.empty()) explicit_bzero(password.data(), password.size());
    return Result(error);
} catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL WinHttpQueryAuthSchemes(HINTERNET hRequest, LPDWORD lpdwSupportedSchemes,
                             LPDWORD lpdwFirstScheme, LPDWORD pdwAuthTarget) try {
    std::shared_ptr<Request> request = RequestOf(hRequest);
    if (!request) return FALSE;
    if (!lpdwSupportedSchemes || !lpdwFirstScheme || !pdwAuthTarget)
        return FailWith(ERROR_INVALID_PARAMETER);
    return Result(
        request->transfer->QueryAuthSchemes(lpdwSupportedSchemes, lpdwFirstScheme, pdwAuthTarget));
} catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL WinHttpSendRequest(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength, LPVOID,
                        DWORD dwOptionalLength, DWORD dwTotalLength, DWORD_PTR dwContext) try {
    std::shared_ptr<Request> request = RequestOf(hRequest);
    if (!request) return FALSE;
    // Additional headers and request bodies are not offered by this layer.
    if ((lpszHeaders && *lpszHeaders && dwHeadersLength != 0) || dwOptionalLength || dwTotalLength)
        return FailWith(ERROR_INVALID_PARAMETER);
    return Result(request->transfer->Send(dwContext));
} catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL WinHttpReceiveResponse(HINTERNET hRequest, LPVOID) try {
    std::shared_ptr<Request> request = RequestOf(hRequest);
    if (!request) return FALSE;
    return Result(request->transfer->ReceiveResponse());
} catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, LPCWSTR, LPVOID lpBuffer,
                         LPDWORD lpdwBufferLength, LPDWORD lpdwIndex) try {
    std::shared_ptr<Request> request = RequestOf(hRequest);
    if (!request) return FALSE;
    // Checked up front because the copying code below reads and writes the length without testing
    // it again.
    if (!lpdwBufferLength) return FailWith(ERROR_INVALID_PARAMETER);
    // Each header is reported once: index 0 only.
    if (lpdwIndex && *lpdwIndex != 0) return FailWith(ERROR_WINHTTP_HEADER_NOT_FOUND);
    std::string raw, statusText;
    DWORD status = 0;
    // Fetched before the level is examined, so a transfer error takes precedence over an
    // unsupported level.
    if (DWORD error = request->transfer->GetHeaders(&raw, &status, &statusText))
        return FailWith(error);
    const bool number = (dwInfoLevel & WINHTTP_QUERY_FLAG_NUMBER) != 0;
    switch (dwInfoLevel & ~WINHTTP_QUERY_FLAG_NUMBER) {
        case WINHTTP_QUERY_RAW_HEADERS_CRLF:
            if (number) return FailWith(ERROR_INVALID_PARAMETER);
            return CopyOut(raw, lpBuffer, lpdwBufferLength);
        case WINHTTP_QUERY_RAW_HEADERS: {
            if (number) return FailWith(ERROR_INVALID_PARAMETER);
            std::string lines;
            size_t pos = 0;
            // Each line is copied without its CR LF and followed by a NUL. "S\r\nA: b\r\n\r\n"
            // gives "S", NUL, "A: b", NUL, NUL; the last NUL is then dropped, since CopyOut adds
            // its own terminator.
            for (size_t end; (end = raw.find("\r\n", pos)) != std::string::npos; pos = end + 2) {
                lines.append(raw, pos, end - pos);
                lines += '\0';
            }
            lines.pop_back();  // the empty line's separator: the text ends in one NUL pair
            return CopyOut(lines, lpBuffer, lpdwBufferLength);
        }
        case WINHTTP_QUERY_STATUS_CODE:
            // As a number, 200 takes a 4-byte DWORD, and the length is 4 on success too, as there
            // is no terminator. Without the flag it is the text "200".
            if (number) {
                if (!lpBuffer || *lpdwBufferLength < sizeof(DWORD)) {
                    *lpdwBufferLength = sizeof(DWORD);
                    return FailWith(ERROR_INSUFFICIENT_BUFFER);
                }
                std::memcpy(lpBuffer, &status, sizeof(DWORD));
                *lpdwBufferLength = sizeof(DWORD);
                return Result(0);
            }
            return CopyOut(std::to_string(status), lpBuffer, lpdwBufferLength);
        case WINHTTP_QUERY_STATUS_TEXT:
            if (number) return FailWith(ERROR_INVALID_PARAMETER);
            return CopyOut(statusText, lpBuffer, lpdwBufferLength);
        default:
            return FailWith(ERROR_WINHTTP_HEADER_NOT_FOUND);
    }
} catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL WinHttpQueryDataAvailable(HINTERNET hRequest, LPDWORD lpdwNumberOfBytesAvailable) try {
    std::shared_ptr<Request> request = RequestOf(hRequest);
    if (!request) return FALSE;
    DWORD available = 0;
    const DWORD error = request->transfer->QueryDataAvailable(&available);
    // The count is stored on failure as well, so the caller's variable does not keep an old value;
    // a null pointer is accepted.
    if (lpdwNumberOfBytesAvailable) *lpdwNumberOfBytesAvailable = available;
    return Result(error);
} catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
}

BOOL WinHttpReadData(HINTERNET hRequest, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                     LPDWORD lpdwNumberOfBytesRead) try {
    std::shared_ptr<Request> request = RequestOf(hRequest);
    if (!request) return FALSE;
    // A null buffer is accepted only for a read of zero bytes.
    if (!lpBuffer && dwNumberOfBytesToRead) return FailWith(ERROR_INVALID_PARAMETER);
    DWORD read = 0;
    const DWORD error = request->transfer->Read(lpBuffer, dwNumberOfBytesToRead, &read);
    if (lpdwNumberOfBytesRead) *lpdwNumberOfBytesRead = read;
    return Result(error);
} catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
}

// Handle values are not reused, so closing the same one twice fails with ERROR_INVALID_HANDLE
// instead of hitting a newer object. Closing a session or connection leaves the requests opened
// from it working, because they hold references to it.
BOOL WinHttpCloseHandle(HINTERNET hInternet) {
    if (!UnregisterHandle(hInternet)) return FailWith(ERROR_INVALID_HANDLE);
    return Result(0);
}

BOOL WinHttpSetOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength) {
    std::shared_ptr<Request> request = RequestOf(hInternet);
    if (!request) return FALSE;
    switch (dwOption) {
        case WINHTTP_OPTION_SECURITY_FLAGS: {
            if (!lpBuffer || dwBufferLength < sizeof(DWORD))
                return FailWith(ERROR_INVALID_PARAMETER);
            DWORD flags = 0;
            std::memcpy(&flags, lpBuffer, sizeof flags);
            constexpr DWORD kKnown =
                SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE |
                SECURITY_FLAG_IGNORE_CERT_CN_INVALID | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
            if (flags & ~kKnown) return FailWith(ERROR_INVALID_PARAMETER);
            return Result(request->transfer->SetSecurityFlags(flags));
        }
        default:
            return FailWith(ERROR_WINHTTP_INVALID_OPTION);
    }
}

BOOL WinHttpQueryOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                        LPDWORD lpdwBufferLength) try {
    std::shared_ptr<Request> request = RequestOf(hInternet);
    if (!request) return FALSE;
    if (!lpdwBufferLength) return FailWith(ERROR_INVALID_PARAMETER);
    auto copyOut = [&](const void* value, DWORD size) {
        if (!lpBuffer || *lpdwBufferLength < size) {
            *lpdwBufferLength = size;
            return FailWith(ERROR_INSUFFICIENT_BUFFER);
        }
        std::memcpy(lpBuffer, value, size);
        *lpdwBufferLength = size;
        return Result(0);
    };
    switch (dwOption) {
        case WINHTTP_OPTION_SERVER_CERT_CONTEXT: {
            if (!lpBuffer || *lpdwBufferLength < sizeof(PCCERT_CONTEXT)) {
                *lpdwBufferLength = sizeof(PCCERT_CONTEXT);
                return FailWith(ERROR_INSUFFICIENT_BUFFER);
            }
            const std::vector<uint8_t> der = request->transfer->ServerCertificate();
            if (der.empty()) return FailWith(ERROR_WINHTTP_INCORRECT_HANDLE_STATE);
            PCCERT_CONTEXT context =
                CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), DWORD(der.size()));
            if (!context) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
            return copyOut(&context, sizeof context);
        }
        case WINHTTP_OPTION_URL: {
            const std::u16string url = TsUtf8ToUtf16(request->transfer->CurrentUrl());
            return copyOut(url.c_str(), DWORD((url.size() + 1) * sizeof(WCHAR)));
        }
        case WINHTTP_OPTION_SECURITY_FLAGS: {
            const DWORD flags = request->transfer->QuerySecurityFlags();
            return copyOut(&flags, sizeof flags);
        }
        default:
            return FailWith(ERROR_WINHTTP_INVALID_OPTION);
    }
} catch (const std::bad_alloc&) {
    return FailWith(ERROR_NOT_ENOUGH_MEMORY);
}

WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET hInternet,
                                                 WINHTTP_STATUS_CALLBACK lpfnInternetCallback,
                                                 DWORD dwNotificationFlags, DWORD_PTR) {
    std::shared_ptr<InternetHandle> object = LookupHandle(hInternet);
    if (!object) return WINHTTP_INVALID_STATUS_CALLBACK;
    switch (object->Kind()) {
        case HandleKind::kSession:
            SetLastError(0);
            return static_cast<Session&>(*object).SetStatusCallback(lpfnInternetCallback,
                                                                    dwNotificationFlags);
        case HandleKind::kRequest: {
            CurlRequest& transfer = *static_cast<Request&>(*object).transfer;
            WINHTTP_STATUS_CALLBACK before = transfer.GetStatusCallback();
            transfer.SetStatusCallback(lpfnInternetCallback, dwNotificationFlags, hInternet);
            SetLastError(0);
            return before;
        }
        default:
            SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
            return WINHTTP_INVALID_STATUS_CALLBACK;
    }
}
