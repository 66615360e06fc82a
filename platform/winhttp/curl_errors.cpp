// Translation of libcurl results into the WinHTTP error numbers a caller sees.
#include "curl_errors.h"

namespace tswinhttp {

// Groups libcurl's many results into the few WinHTTP numbers, by a plain switch that keeps no
// state. CurlRequest::FinishedError calls it once a transfer has ended with an error, after
// picking out oversized headers itself, and the number then becomes the request's lasting error.
DWORD WinHttpErrorFromCurl(CURLcode code, bool redirected) {
    switch (code) {
        case CURLE_OK:
            return 0;
        // libcurl's own connect limit can end here; Pump reports its own deadlines with the same
        // number.
        case CURLE_OPERATION_TIMEDOUT:
            return ERROR_WINHTTP_TIMEOUT;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return ERROR_WINHTTP_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
            return ERROR_WINHTTP_CANNOT_CONNECT;
        case CURLE_URL_MALFORMAT:
            return ERROR_WINHTTP_INVALID_URL;
        case CURLE_UNSUPPORTED_PROTOCOL:
            // Requests are always http or https: this is a redirect elsewhere or a response
            // that is no HTTP (HTTP/0.9 is refused).
            return redirected ? ERROR_WINHTTP_REDIRECT_FAILED
                              : ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        case CURLE_TOO_MANY_REDIRECTS:
            return ERROR_WINHTTP_REDIRECT_FAILED;
        // FinishedError takes this result for a header overflow until the final response head is
        // in, so from there it arrives only later.
        case CURLE_OUT_OF_MEMORY:
            return ERROR_NOT_ENOUGH_MEMORY;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_BAD_CONTENT_ENCODING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        // A body cut short must be an error, or the reader would take it for the normal end of the
        // response.
        case CURLE_PARTIAL_FILE:
            return ERROR_WINHTTP_CONNECTION_ERROR;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_USE_SSL_FAILED:
            return ERROR_WINHTTP_SECURE_FAILURE;
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CLIENTCERT:
            return ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED;
        case CURLE_LOGIN_DENIED:
        case CURLE_AUTH_ERROR:
            return ERROR_WINHTTP_LOGIN_FAILURE;
        // CurlRequest::Cancel gets the same number without this switch, as Pump tests the cancel
        // flag itself.
        case CURLE_ABORTED_BY_CALLBACK:
            return ERROR_WINHTTP_OPERATION_CANCELLED;
        // Any result not listed ends here, so a new libcurl code still yields an error and never
        // 0.
        default:
            return ERROR_WINHTTP_INTERNAL_ERROR;
    }
}

}  // namespace tswinhttp
