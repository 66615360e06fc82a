// One HTTP request driven synchronously over a libcurl multi handle, read pull-style.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "internet_handle.h"

typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace tswinhttp {

struct RequestSettings {
    std::string url;  // absolute http or https URL, request target already encoded
    bool secure = false;
    std::string userAgent;
    DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::string proxy;
    std::string bypass;
    Timeouts timeouts;
};

// Every call but Cancel takes the request lock, so calls on one request are serialised; each
// returns 0 or the WinHTTP error number. Nothing is read from the network except inside a call:
// the body is buffered up to a bound, beyond which the transfer is paused and TCP slows the
// peer down.
class CurlRequest {
  public:
    explicit CurlRequest(RequestSettings settings);
    ~CurlRequest();
    CurlRequest(const CurlRequest&) = delete;
    CurlRequest& operator=(const CurlRequest&) = delete;

    DWORD Init();  // sets up the libcurl handles; called once, right after construction
    DWORD SetTimeouts(const Timeouts& timeouts);
    DWORD SetCredentials(DWORD target, DWORD scheme, const std::string& user,
                         const std::string& password);
    // Which certificate failures the request accepts (SECURITY_FLAG_IGNORE_*); before Send.
    DWORD SetSecurityFlags(DWORD flags);
    // The status callback, the notifications it asks for and the handle it is called with.
    void SetStatusCallback(WINHTTP_STATUS_CALLBACK callback, DWORD flags, HINTERNET handle);
    WINHTTP_STATUS_CALLBACK GetStatusCallback();
    // The schemes of a 401/407 response's challenges (see WinHttpQueryAuthSchemes).
    DWORD QueryAuthSchemes(DWORD* supported, DWORD* first, DWORD* target);
    DWORD Send(DWORD_PTR context);
    DWORD ReceiveResponse();
    // The final response's header lines (each ended by CR LF, the last one empty) and status.
    DWORD GetHeaders(std::string* rawCrlf, DWORD* status, std::string* statusText);
    DWORD QueryDataAvailable(DWORD* available);
    DWORD Read(void* buffer, DWORD size, DWORD* read);

    // These two take only the information lock, so a status callback may call them.
    // The DER bytes of the last TLS connection's server certificate (empty before any).
    std::vector<uint8_t> ServerCertificate();
    std::string CurrentUrl();
    DWORD QuerySecurityFlags();

    // Any thread: makes the current and every later call fail with
    // ERROR_WINHTTP_OPERATION_CANCELLED.
    void Cancel();

    // Body bytes held before the transfer is paused.
    static constexpr size_t kBodyBufferLimit = 256 * 1024;
    static constexpr size_t kHeaderLimit = 256 * 1024;

  private:
    enum class State { kOpen, kSent, kReceived, kFailed };
    enum class Phase { kResolving, kConnecting, kConnected };
    using Clock = std::chrono::steady_clock;

    static size_t HeaderCallback(char* data, size_t size, size_t count, void* self);
    static size_t WriteCallback(char* data, size_t size, size_t count, void* self);
    static int SockoptCallback(void* self, curl_socket_t fd, curlsocktype purpose);
    static int PrereqCallback(void* self, char* conn_primary_ip, char* conn_local_ip,
                              int conn_primary_port, int conn_local_port);
    static CURLcode SslContextCallback(CURL* easy, void* sslContext, void* self);
    static int VerifyCallback(int ok, X509_STORE_CTX* store);
    // One step of a TLS handshake's certificate verification: records the server certificate
    // and the causes of failure, and accepts what the security flags ignore.
    int Verify(int ok, X509_STORE_CTX* store);
    // Calls the status callback when it asked for status.
    void Notify(DWORD status, void* info, DWORD length);
    void NotifySecureFailure();

    // Drives the transfer until done() holds or it has finished, failed, timed out (deadline or
    // phase deadline) or was cancelled. waitFirst: wait for the socket before the first pass
    // (only when drained_ says a pass would find nothing but the socket's news). With the
    // request lock.
    template <class Done>
    DWORD Pump(Done done, Clock::time_point deadline, bool waitFirst = false);
    DWORD Fail(DWORD error);  // ends the transfer for good
    // Before a request is sent again: reads what is left of the last body (bounded), takes the
    // transfer off the multi handle and clears the response; the next transfer goes to the URL
    // the last response came from. Keeps the last response's head in challengeHeaders_.
    void PrepareResend();
    // Adds the Digest answer to the request headers, when Digest credentials are set and the
    // last response challenged them on this origin.
    void AnswerDigest();
    void SetRequestHeaders(const std::string& authorization);
    DWORD FinishedError();  // error of a finished transfer (0 when it ended cleanly)
    size_t Buffered() const { return body_.size() - bodyOffset_; }
    void Resume();
    Clock::time_point DeadlineAfter(int ms) const;

    std::mutex mutex_;  // the request lock; every field below is guarded by it
    RequestSettings settings_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* requestHeaders_ = nullptr;
    bool added_ = false;
    std::string user_;
    std::string password_;  // wiped on destruction
    DWORD scheme_ = 0;      // the WINHTTP_AUTH_SCHEME_* of SetCredentials
    bool proxyAuth_ = false;
    std::string challengeHeaders_;  // the head of the response before a resend
    std::string nonce_;             // the Digest nonce last answered, its count and cnonce
    uint32_t nonceCount_ = 0;
    std::string cnonce_;
    std::string resendUrl_;  // the URL of a resend (the last response's), "" before one
    State state_ = State::kOpen;
    DWORD error_ = 0;  // with kFailed
    Phase phase_ = Phase::kResolving;
    Clock::time_point phaseDeadline_;
    Clock::time_point sent_;  // when Send had written the request
    bool finished_ = false;
    CURLcode result_ = CURLE_OK;
    DWORD callbackError_ = 0;  // a callback's own reason for aborting the transfer

    // The response being received: its header lines, and whether it is the final one.
    std::string headers_;
    DWORD status_ = 0;
    bool hasLocation_ = false;
    bool final_ = false;
    bool headersOverflowed_ = false;

    std::vector<uint8_t> body_;
    size_t bodyOffset_ = 0;
    bool paused_ = false;
    bool plainBody_ = false;  // the body arrives without TLS (set by ReceiveResponse)
    // The last Pump ended on a pass that handed every body byte libcurl had read to the
    // buffer (plain HTTP, not paused): libcurl then holds nothing a pass could deliver before
    // the socket has more, so the next wait for the body may start with the wait.
    bool drained_ = false;

    // Status callback and certificate checks.
    DWORD securityFlags_ = 0;
    WINHTTP_STATUS_CALLBACK callback_ = nullptr;
    DWORD notifyFlags_ = 0;
    HINTERNET handle_ = nullptr;
    DWORD_PTR context_ = 0;
    // Of the TLS handshake in progress: the causes of failure found (WINHTTP_CALLBACK_STATUS_
    // FLAG_*), whether one is not ignored (the OpenSSL error number of the first), and whether
    // the server certificate has been taken.
    DWORD tlsFlags_ = 0;
    int tlsError_ = 0;
    bool tlsCertificateTaken_ = false;
    bool secureFailureNotified_ = false;

    // The information lock, taken after the request lock or alone: what status callbacks may
    // read while a call on the request is under way.
    std::mutex infoMutex_;
    std::vector<uint8_t> serverCertificate_;  // with infoMutex_
    std::string currentUrl_;                  // with infoMutex_
    bool secureResponse_ = false;             // with infoMutex_

    std::atomic<bool> cancelled_{false};  // written by any thread, no lock
};

}  // namespace tswinhttp
