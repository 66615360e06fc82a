// MjpgReader: one camera's Motion-JPEG stream over HTTP, its error codes and their status texts.
#include <string.h>
#include <tscamera/mjpg_reader.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "tessaro/mjpg_filter.h"
#include "tscom/kernel.h"
#include "tscom/strings.h"

namespace {

bool IsSpace(WCHAR c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool IsLineSpace(WCHAR c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}
bool IsAlnum(WCHAR c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool IsPrintable(WCHAR c) {
    return c >= 0x20 && c <= 0x7E;
}
WCHAR LowerAscii(WCHAR c) {
    return (c >= 'A' && c <= 'Z') ? WCHAR(c + 32) : c;
}

constexpr DWORD kImageStep = 1000;  // first capacity of an image without Content-Length
constexpr DWORD kMarkerIndexLimit = 255;
constexpr int kResolveTimeoutMs = 1000;
constexpr int kConnectTimeoutMs = 5000;
constexpr int kSendTimeoutMs = 5000;

using Clock = std::chrono::steady_clock;

}  // namespace

// clang-format off
LPCWSTR MjpgReaderErrorText(DWORD code) {
    switch (code) {
        case 0: return WSTR("");
        case ERROR_NOT_ENOUGH_MEMORY: return WSTR("Out of memory");
        case ERROR_INSUFFICIENT_BUFFER: return WSTR("Insufficient Buffer");
        case ERROR_WINHTTP_TIMEOUT: return WSTR("HTTP connection timed out");
        case ERROR_WINHTTP_OPERATION_CANCELLED: return WSTR("Connection closed by a stop");
        case ERROR_WINHTTP_INTERNAL_ERROR: return WSTR("Internal Error");
        case ERROR_WINHTTP_INVALID_URL: return WSTR("Invalid URL");
        case ERROR_WINHTTP_NAME_NOT_RESOLVED: return WSTR("Server name not found");
        case ERROR_WINHTTP_LOGIN_FAILURE: return WSTR("Login failed");
        case ERROR_WINHTTP_INCORRECT_HANDLE_TYPE: return WSTR("Incorrect Handle Type");
        case ERROR_WINHTTP_INCORRECT_HANDLE_STATE: return WSTR("Incorrect Handle State");
        case ERROR_WINHTTP_CANNOT_CONNECT: return WSTR("Connection failed");
        case ERROR_WINHTTP_CONNECTION_ERROR: return WSTR("Connection error (possibly SSL protocol)");
        case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED: return WSTR("Authentication certificate needed");
        case ERROR_WINHTTP_HEADER_NOT_FOUND: return WSTR("Header not found");
        // The documented text, misspelling included.
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return WSTR("Invalid HTTP resonpse");
        case ERROR_WINHTTP_SECURE_FAILURE: return WSTR("Secure connection failed");
        case ERROR_WINHTTP_REDIRECT_FAILED: return WSTR("Redirect failed");
        case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW: return WSTR("HTTP header too large");
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return WSTR("Certificate expired or not yet valid");
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return WSTR("Certificate is for another host");
        case ERROR_WINHTTP_SECURE_INVALID_CA: return WSTR("Certificate issuer not trusted");
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED: return WSTR("Certificate revocation unknown");
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return WSTR("TLS handshake failed");
        case ERROR_WINHTTP_SECURE_INVALID_CERT: return WSTR("Certificate invalid");
        case ERROR_WINHTTP_SECURE_CERT_REVOKED: return WSTR("Certificate revoked");
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: return WSTR("Certificate not for a server");
        case READER_ERR_IMAGE_GROW: return WSTR("Insufficient Reader Memory");
        case READER_ERR_HEADER_VALUE: return WSTR("No HTTP Header Value found");
        case READER_ERR_NO_STATUS_CODE: return WSTR("No HTTP Result Code Value found");
        case READER_ERR_NO_REASON: return WSTR("No HTTP Result Code String found");
        case READER_ERR_NO_HTTP: return WSTR("No HTTP start string found");
        case READER_ERR_IMAGE_ALLOC: return WSTR("out of memory for reader image data");
        case READER_ERR_MARKER_BOUNDS: return WSTR("Magic Marker out of bounds");
        case READER_ERR_HEADER_QUERY: return WSTR("Expected BufferSize for Headers Query");
        case READER_ERR_STATUS_NOT_OK: return WSTR("HTTP Request not found");
        case READER_ERR_PART_LINE_TOO_LONG: return WSTR("HTTP part header too long");
        case READER_ERR_MARKER_NOT_FOUND: return WSTR("Magic Marker not found");
        case READER_ERR_LENGTH_RANGE: return WSTR("Image Content-Length out of range");
        case READER_ERR_NO_BOUNDARY: return WSTR("No multipart boundary in Content-Type");
        case READER_ERR_ENCODED_BODY: return WSTR("Compressed stream not supported");
        case READER_ERR_STREAM_ENDED: return WSTR("Camera closed the stream");
        case READER_ERR_CERT_SELF_SIGNED: return WSTR("Self-signed certificate not trusted");
        case READER_ERR_CERT_NOT_PINNED: return WSTR("Certificate is not the pinned one");
        case READER_ERR_CA_FILE: return WSTR("CA file unreadable");
        default: return WSTR("Unknown Error");
    }
}
// clang-format on

MjpgReader::MjpgReader() = default;

MjpgReader::~MjpgReader() {
    Close();
    if (!m_strPassword.empty())
        SecureZeroMemory(m_strPassword.data(), m_strPassword.size() * sizeof(WCHAR));
}

void MjpgReader::SetBaseUrl(LPCWSTR url) {
    m_camera = CameraEndpoint::Parse(url, m_camera.strTarget.c_str());
}

void MjpgReader::SetStreamPath(LPCWSTR path) {
    m_camera.strTarget = path ? path : WSTR("");
}

void MjpgReader::SetCredentials(LPCWSTR userName, LPCWSTR password) {
    m_strUserName = userName ? userName : WSTR("");
    if (!m_strPassword.empty())
        SecureZeroMemory(m_strPassword.data(), m_strPassword.size() * sizeof(WCHAR));
    m_strPassword = password ? password : WSTR("");
    m_bUseCredentials = true;
}

// ---- connection ----

bool MjpgReader::Connect() {
    m_dwErrorCode = 0;
    OutputDebugStringA("Starting Connect...");
    Close();
    m_strRawHeaders.clear();
    m_strContentType.clear();
    m_strContentEncoding.clear();
    m_nRequestReceiveMs = kReceiveTimeoutMs;
    m_bPartSeen = false;
    m_bAwaitingPart = false;
    m_dwAuthScheme = 0;
    m_tls = TlsFacts{};
    m_dwSecureFlags = 0;
    m_dwTrustRefusal = 0;
    m_bSelfSigned = false;
    {
        TsLockGuard<TsMutex> lock(m_AbortLock);
        if (m_bAborted) {
            m_dwErrorCode = ERROR_WINHTTP_OPERATION_CANCELLED;
            return false;
        }
    }
    // Unread bytes of the old connection's last chunk belong to the old body, not the new one.
    m_pszOutBuffer.reset();
    m_cbBufferCapacity = 0;
    m_dwBufferBytes = 0;
    m_dwBufferPos = 0;

    if (!m_trust.Load()) {
        m_dwErrorCode = READER_ERR_CA_FILE;
        return false;
    }

    if (!m_camera.IsValid()) {
        m_dwErrorCode = m_camera.dwParseError;
        return false;
    }

    m_hSession =
        WinHttpOpen(WSTR("Tessaro Video Client/1.0;Mozilla"), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                    WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (!m_hSession) {
        m_dwErrorCode = GetLastError();
        return false;
    }
    if (!WinHttpSetTimeouts(m_hSession, kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs,
                            kReceiveTimeoutMs)) {
        m_dwErrorCode = GetLastError();
        return false;
    }
    m_hConnect = WinHttpConnect(m_hSession, m_camera.strHost.c_str(), m_camera.nPort, 0);
    if (!m_hConnect) {
        m_dwErrorCode = GetLastError();
        return false;
    }
    // An https camera gets TLS with certificate verification, never plain HTTP on port 443.
    const DWORD flags = m_camera.IsSecure() ? WINHTTP_FLAG_SECURE : 0;
    HINTERNET request =
        WinHttpOpenRequest(m_hConnect, WSTR("GET"), m_camera.strTarget.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
    if (!request) {
        m_dwErrorCode = GetLastError();
        return false;
    }
    {
        // Abort either sees the request and closes it, or came first and refuses it here.
        TsLockGuard<TsMutex> lock(m_AbortLock);
        m_hRequest = request;
        if (m_bAborted) {
            m_dwErrorCode = ERROR_WINHTTP_OPERATION_CANCELLED;
            return false;
        }
    }
    // No user name and no password: nothing to send (an empty Basic header helps no camera).
    const bool credentials = m_bUseCredentials && !(m_strUserName.empty() && m_strPassword.empty());
    // With a pin or a CA file the certificate is judged in the SENDING_REQUEST notification,
    // and not every WinHTTP keeps a request closed there from being sent (Wine's sends it
    // anyway): such a camera's first request goes without credentials, and its challenge is
    // answered on the connection whose certificate was accepted.
    const bool afterTrust = m_trust.HasPin() || m_trust.HasCaFile();
    // Basic goes with the first request, unless the camera asked this reader for Digest before:
    // then the first request goes without, and its challenge is answered.
    if (credentials && !afterTrust && m_dwCameraScheme != WINHTTP_AUTH_SCHEME_DIGEST) {
        WinHttpSetCredentials(m_hRequest, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                              m_strUserName.c_str(), m_strPassword.c_str(), nullptr);
        m_dwAuthScheme = WINHTTP_AUTH_SCHEME_BASIC;
    }
    // Every request gets the callback, since an http request may be redirected to https. The
    // platform verifies each certificate; a pin makes it accept any issuer, name and date (the
    // callback then takes only the pinned certificate), a CA file any issuer (the callback
    // takes only those the file's CAs issued).
    WinHttpSetStatusCallback(
        m_hRequest, &MjpgReader::StatusCallback,
        WINHTTP_CALLBACK_FLAG_SEND_REQUEST | WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    DWORD security = 0;
    if (m_trust.HasPin())
        security = SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_CN_INVALID |
                   SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
    else if (m_trust.HasCaFile())
        security = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
    if (security)
        WinHttpSetOption(m_hRequest, WINHTTP_OPTION_SECURITY_FLAGS, &security, sizeof security);
    if (!SendAndReadHeaders()) return false;
    // A Digest challenge is answered on the same request; a second 401 is a refusal, unless it
    // only says the nonce went stale (then once more with the new nonce).
    for (int round = 0; credentials && round < 2 && ResponseStatus() == 401; ++round) {
        DWORD supported = 0, first = 0, target = 0;
        if (!WinHttpQueryAuthSchemes(m_hRequest, &supported, &first, &target) ||
            target != WINHTTP_AUTH_TARGET_SERVER)
            break;
        if (!(supported & WINHTTP_AUTH_SCHEME_DIGEST)) {
            // The Basic login a camera of a pin or CA file did not get with the first request.
            if (!afterTrust || !(supported & WINHTTP_AUTH_SCHEME_BASIC) ||
                m_dwAuthScheme == WINHTTP_AUTH_SCHEME_BASIC)
                break;
            WinHttpSetCredentials(m_hRequest, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC,
                                  m_strUserName.c_str(), m_strPassword.c_str(), nullptr);
            m_dwAuthScheme = WINHTTP_AUTH_SCHEME_BASIC;
            if (!SendAndReadHeaders()) return false;
            continue;
        }
        if (round > 0 && !ChallengeIsStale()) break;
        m_dwCameraScheme = WINHTTP_AUTH_SCHEME_DIGEST;
        m_strAuthAlgorithm = StrongestDigestAlgorithm();
        if (!WinHttpSetCredentials(m_hRequest, WINHTTP_AUTH_TARGET_SERVER,
                                   WINHTTP_AUTH_SCHEME_DIGEST, m_strUserName.c_str(),
                                   m_strPassword.c_str(), nullptr)) {
            m_dwErrorCode = GetLastError();
            return false;
        }
        m_dwAuthScheme = WINHTTP_AUTH_SCHEME_DIGEST;
        OutputDebugStringA("Camera asked for Digest: answering\n");
        if (!SendAndReadHeaders()) return false;
    }
    OutputDebugStringA("..connected\n");
    return true;
}

bool MjpgReader::SendAndReadHeaders() {
    if (!WinHttpSendRequest(m_hRequest, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA,
                            0, 0, DWORD_PTR(this))) {
        m_dwErrorCode = TlsErrorCode(GetLastError());
        return false;
    }
    if (!WinHttpReceiveResponse(m_hRequest, nullptr)) {
        m_dwErrorCode = TlsErrorCode(GetLastError());
        return false;
    }

    DWORD size = 0;
    if (WinHttpQueryHeaders(m_hRequest, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                            WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                            WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
        m_dwErrorCode = READER_ERR_HEADER_QUERY;
        return false;
    }
    const size_t units = size / sizeof(WCHAR);
    std::unique_ptr<WCHAR[]> buffer(new (std::nothrow) WCHAR[units ? units : 1]);
    if (!buffer) {
        m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
        return false;
    }
    DWORD bytes = DWORD(units * sizeof(WCHAR));
    if (!WinHttpQueryHeaders(m_hRequest, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                             WINHTTP_HEADER_NAME_BY_INDEX, buffer.get(), &bytes,
                             WINHTTP_NO_HEADER_INDEX)) {
        m_dwErrorCode = GetLastError();
        return false;
    }
    const size_t length = std::min<size_t>(units, bytes / sizeof(WCHAR));
    m_strRawHeaders.assign(buffer.get(), std::find(buffer.get(), buffer.get() + length, 0));
    return true;
}

LONG MjpgReader::ResponseStatus() const {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(m_hRequest, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return LONG(status);
}

namespace {

// The WWW-Authenticate lines of raw headers, in lower case.
std::vector<std::string> ChallengeLines(const TsWString& raw) {
    std::vector<std::string> lines;
    std::string line;
    for (WCHAR c : raw + WSTR("\n")) {
        if (c == '\r' || c == '\n') {
            if (line.compare(0, 17, "www-authenticate:") == 0) lines.push_back(line);
            line.clear();
        } else {
            line += char(LowerAscii(c) & 0x7F);
        }
    }
    return lines;
}

}  // namespace

bool MjpgReader::ChallengeIsStale() const {
    for (const std::string& line : ChallengeLines(m_strRawHeaders)) {
        std::string compact;
        for (char c : line)
            if (c != ' ' && c != '\t' && c != '"') compact += c;
        if (compact.find("digest") != std::string::npos &&
            compact.find("stale=true") != std::string::npos)
            return true;
    }
    return false;
}

TsWString MjpgReader::StrongestDigestAlgorithm() const {
    // The names as challenges spell them, strongest first; a Digest challenge without one is MD5.
    static const char* const kRanked[] = {"sha-256", "sha-256-sess", "md5", "md5-sess"};
    static const LPCWSTR kNames[] = {WSTR("SHA-256"), WSTR("SHA-256-sess"), WSTR("MD5"),
                                     WSTR("MD5-sess")};
    size_t best = 2;
    bool named = false;
    for (const std::string& line : ChallengeLines(m_strRawHeaders)) {
        for (size_t at = line.find("algorithm"); at != std::string::npos;
             at = line.find("algorithm", at + 9)) {
            size_t i = at + 9;
            while (i < line.size() && (line[i] == ' ' || line[i] == '=' || line[i] == '"')) ++i;
            size_t end = i;
            while (end < line.size() && line[end] != '"' && line[end] != ',' && line[end] != ' ')
                ++end;
            const std::string name = line.substr(i, end - i);
            for (size_t k = 0; k < 4; ++k)
                if (name == kRanked[k] && (!named || k < best)) {
                    best = k;
                    named = true;
                }
        }
    }
    return kNames[best];
}

bool MjpgReader::Close() {
    HINTERNET request;
    {
        TsLockGuard<TsMutex> lock(m_AbortLock);
        request = m_hRequest;
        m_hRequest = nullptr;
    }
    // After an Abort this handle is closed already; handle values are never reused, so the
    // second close only fails.
    if (request) WinHttpCloseHandle(request);
    if (m_hConnect) WinHttpCloseHandle(m_hConnect);
    if (m_hSession) WinHttpCloseHandle(m_hSession);
    m_hConnect = m_hSession = nullptr;
    return true;
}

// ---- TLS trust ----

void CALLBACK MjpgReader::StatusCallback(HINTERNET hInternet, DWORD_PTR dwContext, DWORD dwStatus,
                                         LPVOID lpvInfo, DWORD dwInfoLength) {
    auto* self = reinterpret_cast<MjpgReader*>(dwContext);
    if (!self) return;
    if (dwStatus == WINHTTP_CALLBACK_STATUS_SENDING_REQUEST) {
        self->CheckServerCertificate(hInternet);
    } else if (dwStatus == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE) {
        DWORD flags = 0;
        if (lpvInfo && dwInfoLength >= sizeof flags) std::memcpy(&flags, lpvInfo, sizeof flags);
        self->NoteRefusedCertificate(hInternet, flags);
    }
}

namespace {

struct CertificateDeleter {
    void operator()(const CERT_CONTEXT* p) const { CertFreeCertificateContext(p); }
};
using CertificatePtr = std::unique_ptr<const CERT_CONTEXT, CertificateDeleter>;

// The server certificate of the request's TLS connection; null for plain http.
CertificatePtr ServerCertificate(HINTERNET hRequest) {
    PCCERT_CONTEXT cert = nullptr;
    DWORD size = sizeof cert;
    if (!WinHttpQueryOption(hRequest, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size))
        return nullptr;
    return CertificatePtr(cert);
}

}  // namespace

// On the worker thread, inside WinHttpSendRequest or WinHttpReceiveResponse (a redirect): the
// connection is up, nothing of the request (its credentials) is sent yet.
void MjpgReader::CheckServerCertificate(HINTERNET hRequest) {
    CertificatePtr cert = ServerCertificate(hRequest);
    if (!cert) {  // plain http (a redirect may still lead to https)
        m_tls = TlsFacts{};
        return;
    }
    const std::string sha256 = CertificateSha256(cert.get());
    m_bSelfSigned = IsSelfSigned(cert.get());
    m_tls.strSha256 = TsUtf8ToUtf16(sha256);
    m_tls.nVerification = TS_CAMERA_TLS_VERIFIED;
    m_tls.dwVerifyError = 0;
    if (m_trust.HasPin()) {
        if (m_trust.MatchesPin(sha256)) {
            m_tls.nVerification = TS_CAMERA_TLS_PINNED;
            return;
        }
        m_dwTrustRefusal = READER_ERR_CERT_NOT_PINNED;
    } else if (m_trust.HasCaFile()) {
        if (m_trust.IssuedByCaFile(cert.get())) return;
        m_dwTrustRefusal = m_bSelfSigned ? DWORD(READER_ERR_CERT_SELF_SIGNED)
                                         : DWORD(ERROR_WINHTTP_SECURE_INVALID_CA);
    } else {
        return;  // the platform verified it against the system's CAs
    }
    m_tls.nVerification = TS_CAMERA_TLS_REFUSED;
    m_tls.dwVerifyError = m_dwTrustRefusal;
    // Closing the request here keeps it from being sent. The handle is the reader's no more.
    {
        TsLockGuard<TsMutex> lock(m_AbortLock);
        if (m_hRequest == hRequest) m_hRequest = nullptr;
    }
    WinHttpCloseHandle(hRequest);
}

void MjpgReader::NoteRefusedCertificate(HINTERNET hRequest, DWORD dwFlags) {
    m_dwSecureFlags = dwFlags;
    if (CertificatePtr cert = ServerCertificate(hRequest)) {
        m_tls.strSha256 = TsUtf8ToUtf16(CertificateSha256(cert.get()));
        m_bSelfSigned = IsSelfSigned(cert.get());
    }
}

DWORD MjpgReader::TlsErrorCode(DWORD dwError) {
    if (m_dwTrustRefusal) return m_dwTrustRefusal;
    DWORD code = dwError;
    if (dwError == ERROR_WINHTTP_SECURE_FAILURE) {
        // Named by the first cause that applies, the one a user acts on first.
        // Causes the request was told to accept did not refuse it.
        DWORD f = m_dwSecureFlags;
        if (m_trust.HasPin() || m_trust.HasCaFile()) f &= ~WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
        if (m_trust.HasPin())
            f &= ~(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID |
                   WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID);
        m_dwSecureFlags = f;
        if (f & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA)
            code = ERROR_WINHTTP_SECURE_INVALID_CA;
        else if (f & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID)
            code = ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
        else if (f & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID)
            code = ERROR_WINHTTP_SECURE_CERT_CN_INVALID;
        else if (f & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED)
            code = ERROR_WINHTTP_SECURE_CERT_REVOKED;
        else if (f & WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE)
            code = ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE;
        else if (f & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT)
            code = ERROR_WINHTTP_SECURE_INVALID_CERT;
        else if (f & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED)
            code = ERROR_WINHTTP_SECURE_CERT_REV_FAILED;
        else if (f & WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR)
            code = ERROR_WINHTTP_SECURE_CHANNEL_ERROR;
    }
    // Some WinHTTP implementations name the cause in the error itself.
    if (code == ERROR_WINHTTP_SECURE_INVALID_CA && m_bSelfSigned)
        code = READER_ERR_CERT_SELF_SIGNED;
    const bool certificate =
        code == READER_ERR_CERT_SELF_SIGNED || code == ERROR_WINHTTP_SECURE_INVALID_CA ||
        code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID ||
        code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID || code == ERROR_WINHTTP_SECURE_CERT_REVOKED ||
        code == ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE ||
        code == ERROR_WINHTTP_SECURE_INVALID_CERT || code == ERROR_WINHTTP_SECURE_CERT_REV_FAILED ||
        code == ERROR_WINHTTP_SECURE_FAILURE;
    if (certificate) {
        if (m_tls.strSha256.empty()) {  // not given in the notification: ask after the failure
            CertificatePtr cert = m_hRequest ? ServerCertificate(m_hRequest) : nullptr;
            if (cert) m_tls.strSha256 = TsUtf8ToUtf16(CertificateSha256(cert.get()));
        }
        m_tls.nVerification = TS_CAMERA_TLS_REFUSED;
        m_tls.dwVerifyError = code;
    }
    return code;
}

void MjpgReader::Abort() {
    TsLockGuard<TsMutex> lock(m_AbortLock);
    m_bAborted = true;
    // The worker may be inside a call on the request right now: closing it ends that call.
    if (m_hRequest) WinHttpCloseHandle(m_hRequest);
}

// ---- response headers ----

void MjpgReader::SkipWhitespace() {
    while (m_nHeaderCursor < m_strRawHeaders.size() && IsSpace(m_strRawHeaders[m_nHeaderCursor]))
        ++m_nHeaderCursor;
}

void MjpgReader::SkipLineSpace() {
    while (m_nHeaderCursor < m_strRawHeaders.size() &&
           IsLineSpace(m_strRawHeaders[m_nHeaderCursor]))
        ++m_nHeaderCursor;
}

void MjpgReader::SkipRestOfLine() {
    while (m_nHeaderCursor < m_strRawHeaders.size() && m_strRawHeaders[m_nHeaderCursor] != '\r' &&
           m_strRawHeaders[m_nHeaderCursor] != '\n')
        ++m_nHeaderCursor;
}

bool MjpgReader::LineHasColon() const {
    for (size_t i = m_nHeaderCursor; i < m_strRawHeaders.size(); ++i) {
        const WCHAR c = m_strRawHeaders[i];
        if (c == '\r' || c == '\n') return false;
        if (c == ':') return true;
    }
    return false;
}

TsWString MjpgReader::ReadWord() {
    SkipWhitespace();
    const size_t start = m_nHeaderCursor;
    while (m_nHeaderCursor < m_strRawHeaders.size() && !IsSpace(m_strRawHeaders[m_nHeaderCursor]) &&
           m_strRawHeaders[m_nHeaderCursor] != ':')
        ++m_nHeaderCursor;
    return m_strRawHeaders.substr(start, m_nHeaderCursor - start);
}

TsWString MjpgReader::ReadAlnum() {
    SkipWhitespace();
    const size_t start = m_nHeaderCursor;
    while (m_nHeaderCursor < m_strRawHeaders.size() && IsAlnum(m_strRawHeaders[m_nHeaderCursor]))
        ++m_nHeaderCursor;
    return m_strRawHeaders.substr(start, m_nHeaderCursor - start);
}

// Reads within the current line only, so an empty value never takes the next line.
TsWString MjpgReader::ReadPrintable() {
    SkipLineSpace();
    const size_t start = m_nHeaderCursor;
    while (m_nHeaderCursor < m_strRawHeaders.size() &&
           IsPrintable(m_strRawHeaders[m_nHeaderCursor]))
        ++m_nHeaderCursor;
    return m_strRawHeaders.substr(start, m_nHeaderCursor - start);
}

bool MjpgReader::ParseHeaders() {
    m_nHeaderCursor = 0;
    m_dwErrorCode = 0;
    m_strContentEncoding.clear();
    if (ReadAlnum() != WSTR("HTTP")) {
        m_dwErrorCode = READER_ERR_NO_HTTP;
        return false;
    }
    if (m_nHeaderCursor < m_strRawHeaders.size()) ++m_nHeaderCursor;  // the '/'
    ReadWord();                                                       // protocol version
    m_strStatusCode = ReadAlnum();
    if (m_strStatusCode.empty()) {
        m_dwErrorCode = READER_ERR_NO_STATUS_CODE;
        return false;
    }
    // Leading decimal digits; a token that starts otherwise, or overflows, fails without code.
    if (m_strStatusCode[0] < '0' || m_strStatusCode[0] > '9') return false;
    int64_t status = 0;
    for (WCHAR c : m_strStatusCode) {
        if (c < '0' || c > '9') break;
        status = status * 10 + (c - '0');
        if (status > INT32_MAX) return false;
    }
    m_nStatusCode = LONG(status);
    // The reason phrase is the rest of the status line; it may be empty.
    m_strReason = ReadPrintable();
    if (m_nStatusCode != 200) {
        // The status line goes to the trace, so a host's trace says what the camera answered
        // (a refused login: "HTTP/1.1 401 Unauthorized"); cut short, it comes from the camera.
        const size_t end = std::min<size_t>(m_strRawHeaders.find_first_of(WSTR("\r\n")), 120);
        OutputDebugStringW(
            (TsWString(WSTR("Camera answered ")) + m_strRawHeaders.substr(0, end) + WSTR("\n"))
                .c_str());
        // A refused login is named as such; every other status is "not found".
        m_dwErrorCode = m_nStatusCode == 401 || m_nStatusCode == 403 ? ERROR_WINHTTP_LOGIN_FAILURE
                                                                     : READER_ERR_STATUS_NOT_OK;
        return false;
    }
    SkipRestOfLine();
    while (ParseHeader()) {
    }
    if (m_dwErrorCode != 0) return false;
    // A compressed body is not the multipart stream of JPEG images: no marker could be found
    // in it, so it is refused here with its own code.
    TsWString encoding(m_strContentEncoding);
    for (WCHAR& c : encoding) c = LowerAscii(c);
    if (!encoding.empty() && encoding != WSTR("identity")) {
        m_dwErrorCode = READER_ERR_ENCODED_BODY;
        return false;
    }
    return true;
}

bool MjpgReader::ParseHeader() {
    const TsWString name = ReadWord();
    if (name.empty()) return false;  // the end of the header list
    if (!LineHasColon()) {
        m_dwErrorCode = READER_ERR_HEADER_VALUE;
        return false;
    }
    if (m_nHeaderCursor < m_strRawHeaders.size()) ++m_nHeaderCursor;  // normally the ':'
    const TsWString value = ReadPrintable();
    SkipRestOfLine();
    StoreHeader(name, value);
    return true;
}

void MjpgReader::StoreHeader(const TsWString& name, const TsWString& value) {
    TsWString lower(name);
    for (WCHAR& c : lower) c = LowerAscii(c);
    if (lower == WSTR("content-type")) m_strContentType = value;
    if (lower == WSTR("content-encoding")) m_strContentEncoding = value;
}

bool MjpgReader::FindBoundary() {
    m_szMarker[0] = 0;
    m_dwMarkerLength = 0;
    // The boundary parameter: its name in any case, after the start, a ';' or whitespace, and
    // whitespace allowed around its '=' ("boundary =--x", as some servers write it).
    static constexpr TsWStringView kParam = WSTR("boundary");
    const TsWString& type = m_strContentType;
    const auto isBlank = [](WCHAR c) { return c == ' ' || c == '\t'; };
    size_t pos = TsWString::npos;
    for (size_t i = 0; i + kParam.size() <= type.size() && pos == TsWString::npos; ++i) {
        if (i > 0 && type[i - 1] != ';' && !IsSpace(type[i - 1])) continue;
        size_t k = 0;
        while (k < kParam.size() && LowerAscii(type[i + k]) == kParam[k]) ++k;
        if (k != kParam.size()) continue;
        size_t at = i + k;
        while (at < type.size() && isBlank(type[at])) ++at;
        if (at >= type.size() || type[at] != '=') continue;
        ++at;
        while (at < type.size() && isBlank(type[at])) ++at;
        pos = at;
    }
    if (pos == TsWString::npos) {
        m_dwErrorCode = READER_ERR_NO_BOUNDARY;
        return false;
    }

    // A quoted value loses its quotes; an unquoted one ends at ';' or the end, its trailing
    // whitespace left out, so a boundary with inner spaces is taken whole.
    TsWStringView value(type);
    value.remove_prefix(pos);
    size_t close;
    if (!value.empty() && value[0] == '"' && (close = value.find('"', 1)) != TsWStringView::npos) {
        value = value.substr(1, close - 1);
    } else {
        size_t end = 0;
        while (end < value.size() && value[end] != ';') ++end;
        while (end > 0 && IsSpace(value[end - 1])) --end;
        value = value.substr(0, end);
    }
    if (value.size() > kMaxMarkerLength) {
        m_dwErrorCode = READER_ERR_MARKER_BOUNDS;
        return false;
    }
    DWORD length = 0;
    while (length < value.size() && char(value[length] & 0xFF) != 0) {
        m_szMarker[length] = char(value[length] & 0xFF);
        ++length;
    }
    m_szMarker[length] = 0;
    if (length == 0) {  // an empty boundary can never delimit anything
        m_dwErrorCode = READER_ERR_NO_BOUNDARY;
        return false;
    }
    m_dwMarkerLength = length;

    // Where a match continues after a mismatch: the longest proper prefix of the marker that
    // is also a suffix of the part matched so far.
    m_aFallback[0] = 0;
    for (DWORD i = 1, k = 0; i < length; ++i) {
        while (k > 0 && m_szMarker[i] != m_szMarker[k]) k = m_aFallback[k - 1];
        if (m_szMarker[i] == m_szMarker[k]) ++k;
        m_aFallback[i] = k;
    }
    return true;
}

// ---- body ----

int MjpgReader::PictureGapLimitMs() const {
    if (m_nLongestGapMs < 0) return kMaxPictureGapMs;
    return std::clamp(3 * m_nLongestGapMs, kReceiveTimeoutMs, kMaxPictureGapMs);
}

void MjpgReader::SetReceiveTimeout(int ms) {
    if (ms != m_nRequestReceiveMs && m_hRequest &&
        WinHttpSetTimeouts(m_hRequest, kResolveTimeoutMs, kConnectTimeoutMs, kSendTimeoutMs, ms))
        m_nRequestReceiveMs = ms;
}

void MjpgReader::BeginAwaitingPart() {
    m_bAwaitingPart = true;
    m_tAwaitStart = Clock::now();
    m_tPartDeadline = Clock::time_point::max();
}

void MjpgReader::EndAwaitingPartIfBytes(DWORD from) {
    if (!m_bAwaitingPart) return;
    for (DWORD i = from; i < m_dwBufferBytes; ++i) {
        if (m_pszOutBuffer[i] == '\r' || m_pszOutBuffer[i] == '\n') continue;
        const Clock::time_point now = Clock::now();
        const long long gap =
            std::chrono::duration_cast<std::chrono::milliseconds>(now - m_tAwaitStart).count();
        if (m_bPartSeen)
            m_nLongestGapMs = int(
                std::min<long long>(std::max<long long>(gap, m_nLongestGapMs), kMaxPictureGapMs));
        m_bPartSeen = true;
        m_bAwaitingPart = false;
        m_tPartDeadline = now + std::chrono::milliseconds(kPartTimeoutMs);
        return;
    }
}

bool MjpgReader::ReadData() {
    m_dwBufferBytes = 0;
    m_dwBufferPos = 0;
    if (m_bAwaitingPart) {
        // Between pictures the wait is bounded by the picture gap limit alone.
        SetReceiveTimeout(PictureGapLimitMs());
    } else if (m_tPartDeadline != Clock::time_point::max()) {
        // The wait for more data ends at the part's deadline at the latest.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(m_tPartDeadline - Clock::now())
                .count();
        if (left <= 0) {
            m_dwErrorCode = ERROR_WINHTTP_TIMEOUT;
            return false;
        }
        SetReceiveTimeout(int(std::min<long long>(left, kReceiveTimeoutMs)));
    }
    DWORD available = 0;
    if (!WinHttpQueryDataAvailable(m_hRequest, &available)) {
        m_dwErrorCode = GetLastError();
        return false;
    }
    if (available == 0) {  // the response has ended
        m_dwErrorCode = READER_ERR_STREAM_ENDED;
        return false;
    }
    // One buffer serves every chunk; it grows (never shrinks) when a chunk needs more.
    if (size_t(available) + 1 > m_cbBufferCapacity) {
        m_pszOutBuffer.reset();
        m_cbBufferCapacity = 0;
        m_pszOutBuffer.reset(new (std::nothrow) BYTE[size_t(available) + 1]);
        if (!m_pszOutBuffer) {
            m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
            return false;
        }
        m_cbBufferCapacity = size_t(available) + 1;
    }
    DWORD read = 0;
    const BOOL ok = WinHttpReadData(m_hRequest, m_pszOutBuffer.get(), available, &read);
    // Zero-filled behind the chunk: the bytes not read, and the one behind the chunk.
    std::memset(m_pszOutBuffer.get() + read, 0, size_t(available) + 1 - read);
    if (!ok) {
        m_dwErrorCode = GetLastError();
        return false;
    }
    m_dwBufferBytes = read;
    EndAwaitingPartIfBytes(0);
    return true;
}

bool MjpgReader::NextByte(BYTE* pByte) {
    while (m_dwBufferPos >= m_dwBufferBytes) {
        if (!ReadData()) return false;
    }
    *pByte = m_pszOutBuffer[m_dwBufferPos++];
    return true;
}

DWORD MjpgReader::NextMatchIndex(DWORD index, BYTE b) const {
    while (index > 0 && BYTE(m_szMarker[index]) != b) index = m_aFallback[index - 1];
    return BYTE(m_szMarker[index]) == b ? index + 1 : 0;
}

bool MjpgReader::ReadMagicMarkerFromStream() {
    if (m_bAfterMarker) return true;
    const BYTE first = BYTE(m_szMarker[0]);
    DWORD index = 0;
    DWORD scanned = 0;
    for (;;) {
        if (index == 0 && m_dwBufferPos < m_dwBufferBytes) {
            // Skip straight to the next candidate first byte.
            const BYTE* from = m_pszOutBuffer.get() + m_dwBufferPos;
            const DWORD span = std::min(m_dwBufferBytes - m_dwBufferPos, kMaxMarkerScan - scanned);
            const void* hit = std::memchr(from, first, span);
            const DWORD skip = hit ? DWORD(static_cast<const BYTE*>(hit) - from) : span;
            m_dwBufferPos += skip;
            scanned += skip;
        }
        if (scanned >= kMaxMarkerScan) {
            m_dwErrorCode = READER_ERR_MARKER_NOT_FOUND;
            return false;
        }
        BYTE b;
        if (!NextByte(&b)) return false;
        ++scanned;
        index = NextMatchIndex(index, b);
        if (index >= kMarkerIndexLimit) {
            m_dwErrorCode = READER_ERR_MARKER_BOUNDS;
            return false;
        }
        if (index == m_dwMarkerLength) return true;
    }
}

bool MjpgReader::ReadLine(std::string* pLine) {
    pLine->clear();
    for (;;) {
        BYTE b;
        if (!NextByte(&b)) return false;
        if (b == '\r') {
            if (!NextByte(&b)) return false;
            return b == '\n';
        }
        pLine->push_back(char(b));
        if (pLine->size() > kMaxLineLength) {
            m_dwErrorCode = READER_ERR_PART_LINE_TOO_LONG;
            return false;
        }
    }
}

void MjpgReader::ParsePartHeader(const std::string& line) {
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return;
    std::string name = line.substr(0, colon);
    for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    size_t i = colon + 1;
    while (i < line.size() && IsSpace(WCHAR(BYTE(line[i])))) ++i;
    if (i == line.size()) return;
    if (name != "content-length") return;
    // Optional sign, then digits up to the first other character; none gives 0.
    bool negative = false;
    if (line[i] == '+' || line[i] == '-') negative = line[i++] == '-';
    int64_t value = 0;
    bool overflow = false;
    for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
        value = value * 10 + (line[i] - '0');
        if (value > int64_t(INT32_MAX) + 1) {
            overflow = true;
            break;
        }
    }
    if (negative) value = -value;
    if (value > INT32_MAX || value < INT32_MIN) overflow = true;
    m_bPartLengthOverflow = overflow;
    m_nPartContentLength = overflow ? 0 : LONG(value);
}

bool MjpgReader::ReadPartHeaders() {
    std::string line;
    if (!ReadLine(&line)) return false;
    while (!line.empty()) {
        ParsePartHeader(line);
        if (!ReadLine(&line)) return false;
    }
    return true;
}

// Grows the image until it holds needed bytes, keeping what was collected: the capacity doubles
// (so collecting n bytes copies fewer than 2n), up to kMaxContentLength; needing more than that
// fails with READER_ERR_IMAGE_ALLOC.
bool MjpgReader::GrowImageBuffer(DWORD needed) {
    if (needed > kMaxContentLength) {
        m_dwErrorCode = READER_ERR_IMAGE_ALLOC;
        return false;
    }
    DWORD capacity = std::max(m_dwImageCapacity, kImageStep);
    while (capacity < needed) capacity = std::min(capacity * 2, kMaxContentLength);
    std::unique_ptr<BYTE[]> grown(new (std::nothrow) BYTE[capacity]);
    if (!grown) {
        m_dwErrorCode = READER_ERR_IMAGE_GROW;
        return false;
    }
    std::memcpy(grown.get(), m_pImage.get(), m_dwImageLength);
    m_pImage = std::move(grown);
    m_dwImageCapacity = capacity;
    m_dwImageFree = capacity - m_dwImageLength;
    return true;
}

// A full buffer grows when the next byte comes, so an image of announced length never grows.
bool MjpgReader::AddByteToImageBuffer(BYTE b) {
    if (m_dwImageFree == 0 && !GrowImageBuffer(m_dwImageLength + 1)) return false;
    m_pImage[m_dwImageLength++] = b;
    --m_dwImageFree;
    return true;
}

// The same as count calls of AddByteToImageBuffer, with at most one growth.
bool MjpgReader::AddBytesToImageBuffer(const BYTE* pBytes, DWORD count) {
    if (count > m_dwImageFree && !GrowImageBuffer(m_dwImageLength + count)) return false;
    std::memcpy(m_pImage.get() + m_dwImageLength, pBytes, count);
    m_dwImageLength += count;
    m_dwImageFree -= count;
    return true;
}

// After a mismatch the match falls back from index to nextIndex; of the bytes held back (the
// first index marker bytes, then b), all but the last nextIndex go to the image, in order.
bool MjpgReader::RuleOut(DWORD index, DWORD nextIndex, BYTE b) {
    const DWORD released = index + 1 - nextIndex;
    if (released <= index)
        return AddBytesToImageBuffer(reinterpret_cast<const BYTE*>(m_szMarker), released);
    return AddBytesToImageBuffer(reinterpret_cast<const BYTE*>(m_szMarker), index) &&
           AddByteToImageBuffer(b);
}

// An image of announced length takes exactly that many bytes (or ends at an earlier marker); one
// without runs to the next marker, up to kMaxContentLength bytes.
bool MjpgReader::ImageEnded() const {
    DWORD end = m_dwImageLength;
    const BYTE* image = m_pImage.get();
    if (end >= 1 && image[end - 1] == '\n') --end;
    if (end >= 1 && image[end - 1] == '\r') --end;
    return end >= 2 && image[end - 2] == 0xFF && image[end - 1] == 0xD9;
}

std::unique_ptr<BYTE[]> MjpgReader::ReadImageDataFromStream() {
    const LONG announced = m_nPartContentLength;
    if (m_bPartLengthOverflow) {
        m_dwErrorCode = READER_ERR_LENGTH_RANGE;
        return nullptr;
    }
    if (announced < 0 || DWORD(announced) > kMaxContentLength) {
        m_dwErrorCode = READER_ERR_IMAGE_ALLOC;
        return nullptr;
    }
    const DWORD capacity = announced > 0 ? DWORD(announced) : kImageStep;
    // Without a length the growth limit ends the image, not the budget.
    DWORD budget = announced > 0 ? DWORD(announced) : 0xFFFFFFFFu;
    m_pImage.reset(new (std::nothrow) BYTE[capacity]);
    if (!m_pImage) {
        m_dwErrorCode = READER_ERR_IMAGE_ALLOC;
        return nullptr;
    }
    m_dwImageCapacity = capacity;
    m_dwImageFree = capacity;
    m_dwImageLength = 0;
    const BYTE first = BYTE(m_szMarker[0]);
    DWORD index = 0;
    while (budget > 0) {
        if (index == 0 && m_dwBufferPos < m_dwBufferBytes) {
            // Copy the run up to the next candidate first byte in one go.
            const BYTE* from = m_pszOutBuffer.get() + m_dwBufferPos;
            const DWORD span = std::min(m_dwBufferBytes - m_dwBufferPos, budget);
            const void* hit = std::memchr(from, first, span);
            const DWORD run = hit ? DWORD(static_cast<const BYTE*>(hit) - from) : span;
            if (run > 0) {
                if (!AddBytesToImageBuffer(from, run)) {
                    m_pImage.reset();
                    return nullptr;
                }
                m_dwBufferPos += run;
                budget -= run;
                continue;
            }
        }
        // Without a length the image ends at the next part's marker: once the bytes so far end
        // a JPEG (EOI, then at most CR LF), waiting for more is waiting between pictures.
        if (announced == 0 && index == 0 && m_dwBufferPos >= m_dwBufferBytes && ImageEnded())
            BeginAwaitingPart();
        BYTE b;
        if (!NextByte(&b)) {
            m_pImage.reset();
            return nullptr;
        }
        --budget;
        const DWORD next = NextMatchIndex(index, b);
        if (next == index + 1) {
            index = next;
            if (index >= kMarkerIndexLimit) {
                m_dwErrorCode = READER_ERR_MARKER_BOUNDS;
                m_pImage.reset();
                return nullptr;
            }
            if (index == m_dwMarkerLength) {
                m_bAfterMarker = true;
                return std::move(m_pImage);
            }
            continue;
        }
        if (!RuleOut(index, next, b)) {
            m_pImage.reset();
            return nullptr;
        }
        index = next;
    }
    return std::move(m_pImage);
}

std::unique_ptr<BYTE[]> MjpgReader::ReadNextFrame(DWORD* pLength) {
    // After a part that ended on a marker the next part has begun already; otherwise the
    // reader waits between pictures until the next part's first bytes.
    m_tPartDeadline = Clock::now() + std::chrono::milliseconds(kPartTimeoutMs);
    m_bAwaitingPart = false;
    if (!m_bAfterMarker) {
        BeginAwaitingPart();
        EndAwaitingPartIfBytes(m_dwBufferPos);
    }
    m_nPartContentLength = 0;
    m_bPartLengthOverflow = false;
    m_dwImageLength = 0;
    if (pLength) *pLength = 0;
    if (m_dwMarkerLength == 0) {  // no boundary was found: nothing can be delimited
        m_dwErrorCode = READER_ERR_MARKER_NOT_FOUND;
        return nullptr;
    }
    if (!ReadMagicMarkerFromStream()) return nullptr;
    std::string line;
    if (!ReadLine(&line)) return nullptr;
    if (!line.empty()) ParsePartHeader(line);
    if (!ReadPartHeaders()) return nullptr;
    std::unique_ptr<BYTE[]> image = ReadImageDataFromStream();
    if (pLength) *pLength = m_dwImageLength;
    return image;
}
