// The synchronous WinHTTP client calls, their records, flags and error numbers.
#pragma once

#ifdef _WIN32
#include <tscom/com.h>
#include <winhttp.h>
#else  // _WIN32

#include "tscom/hresult.h"
#include "tscom/kernel.h"
#include "tscom/types.h"
#include "tscrypt32/wincrypt.h"

// Every handle (session, connection, request) is closed with WinHttpCloseHandle. Handles are
// free-threaded; calls on one request are serialised. Closing a request from another thread
// ends a call blocked on it with ERROR_WINHTTP_OPERATION_CANCELLED.
typedef LPVOID HINTERNET;
typedef WORD INTERNET_PORT;
typedef int INTERNET_SCHEME;

#define INTERNET_SCHEME_HTTP 1
#define INTERNET_SCHEME_HTTPS 2

#define INTERNET_DEFAULT_PORT 0
#define INTERNET_DEFAULT_HTTP_PORT 80
#define INTERNET_DEFAULT_HTTPS_PORT 443

// Access types of WinHttpOpen. The default proxy on this platform is the one the environment
// names (http_proxy, https_proxy, no_proxy); loopback hosts never go through a proxy.
#define WINHTTP_ACCESS_TYPE_DEFAULT_PROXY 0
#define WINHTTP_ACCESS_TYPE_NO_PROXY 1
#define WINHTTP_ACCESS_TYPE_NAMED_PROXY 3
#define WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY 4
#define WINHTTP_NO_PROXY_NAME nullptr
#define WINHTTP_NO_PROXY_BYPASS nullptr

#define WINHTTP_FLAG_ASYNC 0x10000000u
#define WINHTTP_FLAG_SECURE 0x00800000u

#define WINHTTP_NO_REFERER nullptr
#define WINHTTP_DEFAULT_ACCEPT_TYPES nullptr
#define WINHTTP_NO_ADDITIONAL_HEADERS nullptr
#define WINHTTP_NO_REQUEST_DATA nullptr
#define WINHTTP_HEADER_NAME_BY_INDEX nullptr
#define WINHTTP_NO_OUTPUT_BUFFER nullptr
#define WINHTTP_NO_HEADER_INDEX nullptr

// Query levels of WinHttpQueryHeaders.
#define WINHTTP_QUERY_STATUS_CODE 19
#define WINHTTP_QUERY_STATUS_TEXT 20
#define WINHTTP_QUERY_RAW_HEADERS 21
#define WINHTTP_QUERY_RAW_HEADERS_CRLF 22
#define WINHTTP_QUERY_FLAG_NUMBER 0x20000000u

#define WINHTTP_AUTH_TARGET_SERVER 0x00000000u
#define WINHTTP_AUTH_TARGET_PROXY 0x00000001u
#define WINHTTP_AUTH_SCHEME_BASIC 0x00000001u
#define WINHTTP_AUTH_SCHEME_NTLM 0x00000002u
#define WINHTTP_AUTH_SCHEME_DIGEST 0x00000008u
#define WINHTTP_AUTH_SCHEME_NEGOTIATE 0x00000010u

// Flags of WinHttpCrackUrl.
#define ICU_ESCAPE 0x80000000u
#define ICU_DECODE 0x10000000u
#define ICU_REJECT_USERPWD 0x00004000u

// Error numbers (GetLastError after a failed call).
#define ERROR_WINHTTP_OUT_OF_HANDLES 12001L
#define ERROR_WINHTTP_TIMEOUT 12002L
#define ERROR_WINHTTP_INTERNAL_ERROR 12004L
#define ERROR_WINHTTP_INVALID_URL 12005L
#define ERROR_WINHTTP_UNRECOGNIZED_SCHEME 12006L
#define ERROR_WINHTTP_NAME_NOT_RESOLVED 12007L
#define ERROR_WINHTTP_INVALID_OPTION 12009L
#define ERROR_WINHTTP_LOGIN_FAILURE 12015L
#define ERROR_WINHTTP_OPERATION_CANCELLED 12017L
#define ERROR_WINHTTP_INCORRECT_HANDLE_TYPE 12018L
#define ERROR_WINHTTP_INCORRECT_HANDLE_STATE 12019L
#define ERROR_WINHTTP_CANNOT_CONNECT 12029L
#define ERROR_WINHTTP_CONNECTION_ERROR 12030L
#define ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED 12044L
#define ERROR_WINHTTP_HEADER_NOT_FOUND 12150L
#define ERROR_WINHTTP_INVALID_SERVER_RESPONSE 12152L
#define ERROR_WINHTTP_REDIRECT_FAILED 12156L
#define ERROR_WINHTTP_SECURE_FAILURE 12175L
#define ERROR_WINHTTP_HEADER_SIZE_OVERFLOW 12183L
// Certificate failures as a caller may see them; this layer reports ERROR_WINHTTP_SECURE_FAILURE
// and names the causes in the WINHTTP_CALLBACK_STATUS_SECURE_FAILURE notification, as WinHTTP
// does for synchronous requests.
#define ERROR_WINHTTP_SECURE_CERT_DATE_INVALID 12037L
#define ERROR_WINHTTP_SECURE_CERT_CN_INVALID 12038L
#define ERROR_WINHTTP_SECURE_INVALID_CA 12045L
#define ERROR_WINHTTP_SECURE_CERT_REV_FAILED 12057L
#define ERROR_WINHTTP_SECURE_CHANNEL_ERROR 12157L
#define ERROR_WINHTTP_SECURE_INVALID_CERT 12169L
#define ERROR_WINHTTP_SECURE_CERT_REVOKED 12170L
#define ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE 12179L
#ifndef ERROR_INVALID_OPERATION
#define ERROR_INVALID_OPERATION 4317L
#endif

typedef struct {
    DWORD dwStructSize;
    LPWSTR lpszScheme;
    DWORD dwSchemeLength;
    INTERNET_SCHEME nScheme;
    LPWSTR lpszHostName;
    DWORD dwHostNameLength;
    INTERNET_PORT nPort;
    LPWSTR lpszUserName;
    DWORD dwUserNameLength;
    LPWSTR lpszPassword;
    DWORD dwPasswordLength;
    LPWSTR lpszUrlPath;
    DWORD dwUrlPathLength;
    LPWSTR lpszExtraInfo;
    DWORD dwExtraInfoLength;
} URL_COMPONENTS, URL_COMPONENTSW;
typedef URL_COMPONENTS* LPURL_COMPONENTS;
static_assert(sizeof(URL_COMPONENTS) == 104);

// Splits an http or https URL (dwUrlLength 0: NUL-terminated) into its components. For each
// component: a buffer with a non-zero length receives a NUL-terminated copy (too small:
// ERROR_INSUFFICIENT_BUFFER, and the length becomes the size needed, terminator included); a
// null pointer with a non-zero length is pointed into the URL, with the length of the part; a
// zero length leaves the component out. nPort is the explicit port or the scheme's default.
// Errors: ERROR_WINHTTP_UNRECOGNIZED_SCHEME, ERROR_WINHTTP_INVALID_URL, ERROR_INVALID_PARAMETER.
BOOL WinHttpCrackUrl(LPCWSTR pwszUrl, DWORD dwUrlLength, DWORD dwFlags,
                     LPURL_COMPONENTS lpUrlComponents);

// A session holds the user agent, the proxy choice and the time-outs new requests start with.
// Only synchronous sessions exist (WINHTTP_FLAG_ASYNC is refused with ERROR_INVALID_PARAMETER).
HINTERNET WinHttpOpen(LPCWSTR pszAgentW, DWORD dwAccessType, LPCWSTR pszProxyW,
                      LPCWSTR pszProxyBypassW, DWORD dwFlags);

// Time-outs in milliseconds, on a session (for the requests opened after it) or a request.
// 0 or -1 waits without limit; below -1 is ERROR_INVALID_PARAMETER. Defaults: resolve without
// limit, connect 60 s, send and receive 30 s. Resolve bounds the name look-up (also when the
// resolver itself blocks), connect the TCP connection and TLS handshake, send the writing of
// the request (a GET is written at once on its fresh connection), receive every wait for
// response bytes (WinHttpReceiveResponse,
// WinHttpQueryDataAvailable, WinHttpReadData). An expired time-out is ERROR_WINHTTP_TIMEOUT and
// ends the request.
BOOL WinHttpSetTimeouts(HINTERNET hInternet, int nResolveTimeout, int nConnectTimeout,
                        int nSendTimeout, int nReceiveTimeout);

// Records the target host and port (INTERNET_DEFAULT_PORT: the scheme's default); no network
// traffic happens before WinHttpSendRequest.
HINTERNET WinHttpConnect(HINTERNET hSession, LPCWSTR pswzServerName, INTERNET_PORT nServerPort,
                         DWORD dwReserved);

// Only the GET verb (or null) is offered; pwszVersion, the referrer and the accept types are
// ignored (HTTP/1.1, no Referer or Accept header). pwszObjectName is the request target; one
// without a leading '/' is requested as '/' followed by it, and characters not allowed in a request
// target are percent-encoded. WINHTTP_FLAG_SECURE makes it an https request with certificate
// verification against the system's trusted authorities (or only the file named by TS_CA_FILE, when
// set: for tests; also for an https redirect of an http request). Redirects are followed (at most
// 10, never from https to http); credentials are never sent to another origin (scheme, host, port).
HINTERNET WinHttpOpenRequest(HINTERNET hConnect, LPCWSTR pwszVerb, LPCWSTR pwszObjectName,
                             LPCWSTR pwszVersion, LPCWSTR pwszReferrer, LPCWSTR* ppwszAcceptTypes,
                             DWORD dwFlags);

// With WINHTTP_AUTH_SCHEME_BASIC alone the credentials travel with the first request. After a
// 401 (or 407) response, credentials for a scheme it offered (WinHttpQueryAuthSchemes) are used
// by the next WinHttpSendRequest on the same request, which sends it again: with
// WINHTTP_AUTH_SCHEME_DIGEST it answers the response's strongest Digest challenge (SHA-256,
// SHA-256-sess, MD5, MD5-sess; qop "auth" or none; opaque echoed; the nonce count grows while
// the nonce stays). Digest set before any challenge sends no credentials with the first request.
BOOL WinHttpSetCredentials(HINTERNET hRequest, DWORD AuthTargets, DWORD AuthScheme,
                           LPCWSTR pwszUserName, LPCWSTR pwszPassword, LPVOID pAuthParams);

// After WinHttpReceiveResponse gave 401 (or 407): the schemes of the response's challenges
// this layer can answer (WINHTTP_AUTH_SCHEME_BASIC, _DIGEST), the first of them the server
// listed, and the target (WINHTTP_AUTH_TARGET_SERVER or _PROXY). Any other response, or one
// without a challenge this layer answers, fails with ERROR_INVALID_OPERATION.
BOOL WinHttpQueryAuthSchemes(HINTERNET hRequest, LPDWORD lpdwSupportedSchemes,
                             LPDWORD lpdwFirstScheme, LPDWORD pdwAuthTarget);

// Resolves, connects and sends the request (GET without a body; dwOptionalLength and
// dwTotalLength must be 0). Called again after a response, it sends the request anew (to the URL
// that response came from), on the same connection when the response's body could be read to
// its end (up to 64 KiB within a second). Fails with the WinHTTP number of the cause:
// ERROR_WINHTTP_TIMEOUT, ERROR_WINHTTP_NAME_NOT_RESOLVED, ERROR_WINHTTP_CANNOT_CONNECT,
// ERROR_WINHTTP_SECURE_FAILURE...
BOOL WinHttpSendRequest(HINTERNET hRequest, LPCWSTR lpszHeaders, DWORD dwHeadersLength,
                        LPVOID lpOptional, DWORD dwOptionalLength, DWORD dwTotalLength,
                        DWORD_PTR dwContext);

// Waits for the final response's headers (after redirects).
BOOL WinHttpReceiveResponse(HINTERNET hRequest, LPVOID lpReserved);

// WINHTTP_QUERY_RAW_HEADERS_CRLF: the status line and the header lines as received, each ended
// by CR LF, then an empty line; each header byte is one UTF-16 unit. WINHTTP_QUERY_RAW_HEADERS:
// the same lines separated by NULs. WINHTTP_QUERY_STATUS_CODE (with WINHTTP_QUERY_FLAG_NUMBER: a
// DWORD) and WINHTTP_QUERY_STATUS_TEXT. A missing or too small buffer fails with
// ERROR_INSUFFICIENT_BUFFER and *lpdwBufferLength set to the bytes needed (terminator
// included); on success it is the bytes written without the terminator.
BOOL WinHttpQueryHeaders(HINTERNET hRequest, DWORD dwInfoLevel, LPCWSTR pwszName, LPVOID lpBuffer,
                         LPDWORD lpdwBufferLength, LPDWORD lpdwIndex);

// Waits up to the receive time-out for at least one body byte and reports how many can be read
// at once; 0 at the end of the response.
BOOL WinHttpQueryDataAvailable(HINTERNET hRequest, LPDWORD lpdwNumberOfBytesAvailable);

// Reads up to dwNumberOfBytesToRead body bytes, waiting as WinHttpQueryDataAvailable does;
// *lpdwNumberOfBytesRead is 0 at the end of the response.
BOOL WinHttpReadData(HINTERNET hRequest, LPVOID lpBuffer, DWORD dwNumberOfBytesToRead,
                     LPDWORD lpdwNumberOfBytesRead);

BOOL WinHttpCloseHandle(HINTERNET hInternet);

// Options of WinHttpSetOption and WinHttpQueryOption.
#define WINHTTP_OPTION_SECURITY_FLAGS 31
#define WINHTTP_OPTION_URL 34
#define WINHTTP_OPTION_SERVER_CERT_CONTEXT 78

// WINHTTP_OPTION_SECURITY_FLAGS (a DWORD, on a request before it is sent): which certificate
// failures the request accepts. Queried, it also holds SECURITY_FLAG_SECURE once the response
// came over TLS.
#define SECURITY_FLAG_SECURE 0x00000001u
#define SECURITY_FLAG_IGNORE_UNKNOWN_CA 0x00000100u
#define SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE 0x00000200u
#define SECURITY_FLAG_IGNORE_CERT_CN_INVALID 0x00001000u
#define SECURITY_FLAG_IGNORE_CERT_DATE_INVALID 0x00002000u

// On a request: WINHTTP_OPTION_SECURITY_FLAGS only.
BOOL WinHttpSetOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer, DWORD dwBufferLength);
// On a request. WINHTTP_OPTION_SERVER_CERT_CONTEXT: a PCCERT_CONTEXT of the server certificate
// of the current (or last) TLS connection, the caller's to free with CertFreeCertificateContext;
// ERROR_WINHTTP_INCORRECT_HANDLE_STATE before any. WINHTTP_OPTION_URL: the URL being requested
// (after redirects), NUL-terminated wide text. WINHTTP_OPTION_SECURITY_FLAGS: a DWORD. A missing
// or too small buffer fails with ERROR_INSUFFICIENT_BUFFER and the size needed in bytes.
BOOL WinHttpQueryOption(HINTERNET hInternet, DWORD dwOption, LPVOID lpBuffer,
                        LPDWORD lpdwBufferLength);

// Notifications (dwInternetStatus) and the flags that ask for them.
#define WINHTTP_CALLBACK_STATUS_SENDING_REQUEST 0x00000010u
#define WINHTTP_CALLBACK_STATUS_SECURE_FAILURE 0x00010000u
#define WINHTTP_CALLBACK_FLAG_SEND_REQUEST 0x00000030u
#define WINHTTP_CALLBACK_FLAG_SECURE_FAILURE 0x00010000u
#define WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS 0xFFFFFFFFu

// The DWORD of a WINHTTP_CALLBACK_STATUS_SECURE_FAILURE notification: every cause found.
#define WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED 0x00000001u
#define WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT 0x00000002u
#define WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED 0x00000004u
#define WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA 0x00000008u
#define WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID 0x00000010u
#define WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID 0x00000020u
#define WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE 0x00000040u
#define WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR 0x80000000u

typedef void(CALLBACK* WINHTTP_STATUS_CALLBACK)(HINTERNET hInternet, DWORD_PTR dwContext,
                                                DWORD dwInternetStatus, LPVOID lpvStatusInformation,
                                                DWORD dwStatusInformationLength);
#define WINHTTP_INVALID_STATUS_CALLBACK ((WINHTTP_STATUS_CALLBACK)(-1L))

// On a session (for the requests opened from it afterwards) or a request; returns the callback
// set before (WINHTTP_INVALID_STATUS_CALLBACK on failure). Notifications come synchronously on
// the thread inside the call on the request, with dwContext as given to WinHttpSendRequest:
// WINHTTP_CALLBACK_STATUS_SENDING_REQUEST once the connection (and its TLS handshake) is up and
// before the request is written, for the first request and every redirect (closing the request
// handle there keeps the request from being sent); WINHTTP_CALLBACK_STATUS_SECURE_FAILURE with the
// causes before a call fails with ERROR_WINHTTP_SECURE_FAILURE. A callback may query options of
// the request and close it, and must make no other call on it.
WINHTTP_STATUS_CALLBACK WinHttpSetStatusCallback(HINTERNET hInternet,
                                                 WINHTTP_STATUS_CALLBACK lpfnInternetCallback,
                                                 DWORD dwNotificationFlags, DWORD_PTR dwReserved);

#endif  // _WIN32
