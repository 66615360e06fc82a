// One HTTP request driven synchronously over a libcurl multi handle, read pull-style.
#include "curl_request.h"

#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <string.h>
#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "auth_challenge.h"
#include "curl_errors.h"

namespace tswinhttp {

namespace {

// libcurl is initialised once per process, on first use.
bool GlobalInit() {
    static const bool ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ok;
}

// Blocks SIGPIPE on the calling thread while libcurl runs and swallows one it raised, so a
// write to a peer that went away never reaches the host process, whatever its signal setup.
// Only TLS needs it: libcurl writes plain sockets with MSG_NOSIGNAL itself, while the TLS
// library may write the socket on its own (alerts, close_notify). An inactive guard costs
// nothing, which matters in the body's read loop, where a guard costs four system calls a
// wait.
class SigpipeGuard {
  public:
    explicit SigpipeGuard(bool active) : active_(active) {
        if (!active_) return;
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~SigpipeGuard() {
        if (!active_) return;
        if (!wasPending_) {
            sigset_t pending;
            sigpending(&pending);
            if (sigismember(&pending, SIGPIPE) == 1) {
                const timespec zero{};
                while (sigtimedwait(&pipe_, nullptr, &zero) == -1 && errno == EINTR) {
                }
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;

  private:
    bool active_;
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_ = false;
};

// Loopback names and addresses never go through a proxy.
std::string NoProxyList(const std::string& extra) {
    std::string list = "localhost,127.0.0.1,::1";
    auto append = [&list](const std::string& more) {
        std::string item;
        for (char c : more + ",") {
            if (c == ',' || c == ';' || c == ' ') {
                if (!item.empty() && item != "<local>") list += "," + item;
                item.clear();
            } else {
                item += c;
            }
        }
    };
    append(extra);
    return list;
}

std::string EnvNoProxy() {
    const char* v = std::getenv("no_proxy");
    if (!v) v = std::getenv("NO_PROXY");
    return v ? v : "";
}

bool IsHttpsUrl(const char* url) {
    return url && strncasecmp(url, "https://", 8) == 0;
}

// Whether libcurl may reach the proxy over TLS: an https:// proxy URL, named or, for the
// default access type, from any of the environment variables libcurl reads.
bool ProxyMayUseTls(DWORD accessType, const std::string& proxy) {
    if (accessType == WINHTTP_ACCESS_TYPE_NO_PROXY) return false;
    if (accessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY) return IsHttpsUrl(proxy.c_str());
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        if (IsHttpsUrl(std::getenv(name))) return true;
    return false;
}

long CurlAuthScheme(DWORD scheme) {
    long auth = 0;
    if (scheme & WINHTTP_AUTH_SCHEME_BASIC) auth |= CURLAUTH_BASIC;
    if (scheme & WINHTTP_AUTH_SCHEME_DIGEST) auth |= CURLAUTH_DIGEST;
    if (scheme & WINHTTP_AUTH_SCHEME_NTLM) auth |= CURLAUTH_NTLM;
    if (scheme & WINHTTP_AUTH_SCHEME_NEGOTIATE) auth |= CURLAUTH_NEGOTIATE;
    return auth;
}

// The SSL_CTX slot that names the request a handshake belongs to.
int SslContextIndex() {
    static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// The WinHTTP cause of an OpenSSL verification error.
DWORD SecureFailureFlag(int error) {
    switch (error) {
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID;
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA;
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID;
        case X509_V_ERR_INVALID_PURPOSE:
            return WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE;
        case X509_V_ERR_CERT_REVOKED:
            return WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED;
        default:
            return WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT;
    }
}

// The security flag that accepts a cause; 0 for causes nothing accepts.
DWORD IgnoringFlag(DWORD cause) {
    switch (cause) {
        case WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID:
            return SECURITY_FLAG_IGNORE_CERT_DATE_INVALID;
        case WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA:
            return SECURITY_FLAG_IGNORE_UNKNOWN_CA;
        case WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID:
            return SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
        case WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE:
            return SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
        default:
            return 0;
    }
}

// The host of an absolute URL, without brackets; "" when it has none.
std::string HostOf(const char* url) {
    std::string host;
    CURLU* u = curl_url();
    if (!u) return host;
    char* value = nullptr;
    if (url && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &value, 0) == CURLUE_OK && value) {
        host = value;
        curl_free(value);
    }
    curl_url_cleanup(u);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

// Whether the certificate names the host: an IP address among its addresses, a name among its
// DNS names (or its common name when it has none).
bool CertificateNamesHost(X509* certificate, const std::string& host) {
    if (host.empty()) return false;
    ASN1_OCTET_STRING* ip = a2i_IPADDRESS(host.c_str());
    if (ip) {
        ASN1_OCTET_STRING_free(ip);
        return X509_check_ip_asc(certificate, host.c_str(), 0) == 1;
    }
    return X509_check_host(certificate, host.c_str(), host.size(), 0, nullptr) == 1;
}

void Wipe(std::string& secret) {
    if (!secret.empty()) explicit_bzero(secret.data(), secret.size());
    secret.clear();
}

}  // namespace

CurlRequest::CurlRequest(RequestSettings settings) : settings_(std::move(settings)) {}

CurlRequest::~CurlRequest() {
    {
        SigpipeGuard guard(true);
        if (added_) curl_multi_remove_handle(multi_, easy_);
        if (easy_) curl_easy_cleanup(easy_);
        if (multi_) curl_multi_cleanup(multi_);
        curl_slist_free_all(requestHeaders_);
    }
    Wipe(password_);
}

DWORD CurlRequest::Init() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!GlobalInit()) return ERROR_WINHTTP_INTERNAL_ERROR;
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (!easy_ || !multi_) return ERROR_NOT_ENOUGH_MEMORY;

    bool ok = true;
    auto set = [&ok](CURLcode c) { ok = ok && c == CURLE_OK; };
    set(curl_easy_setopt(easy_, CURLOPT_URL, settings_.url.c_str()));
    set(curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https"));
    // Redirects as WinHTTP follows them by default: at most 10, never from https down to http.
    set(curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L));
    set(curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR,
                         settings_.secure ? "https" : "http,https"));
    set(curl_easy_setopt(easy_, CURLOPT_UNRESTRICTED_AUTH, 0L));
    set(curl_easy_setopt(easy_, CURLOPT_PATH_AS_IS, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1));
    // No signals from libcurl (threads), and no wait for a blocked resolver thread on cleanup,
    // so the resolve time-out holds.
    set(curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_QUICK_EXIT, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 512L * 1024));
    SetRequestHeaders("");
    if (!requestHeaders_) return ERROR_NOT_ENOUGH_MEMORY;
    if (!settings_.userAgent.empty())
        set(curl_easy_setopt(easy_, CURLOPT_USERAGENT, settings_.userAgent.c_str()));

    switch (settings_.accessType) {
        case WINHTTP_ACCESS_TYPE_NO_PROXY:
            set(curl_easy_setopt(easy_, CURLOPT_PROXY, ""));
            break;
        case WINHTTP_ACCESS_TYPE_NAMED_PROXY:
            set(curl_easy_setopt(easy_, CURLOPT_PROXY, settings_.proxy.c_str()));
            set(curl_easy_setopt(easy_, CURLOPT_NOPROXY, NoProxyList(settings_.bypass).c_str()));
            break;
        default:  // the environment's proxy, as libcurl reads it
            set(curl_easy_setopt(easy_, CURLOPT_NOPROXY, NoProxyList(EnvNoProxy()).c_str()));
            break;
    }

    // Verification holds for every TLS connection, an https redirect of an http request too;
    // SslContextCallback puts the checks of this layer (and the security flags) into each
    // handshake.
    set(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L));
    if (const char* ca = std::getenv("TS_CA_FILE"); ca && *ca) {
        set(curl_easy_setopt(easy_, CURLOPT_CAINFO, ca));
        set(curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr));
    }
    set(curl_easy_setopt(easy_, CURLOPT_SSL_CTX_FUNCTION, &CurlRequest::SslContextCallback));
    set(curl_easy_setopt(easy_, CURLOPT_SSL_CTX_DATA, this));

    set(curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlRequest::HeaderCallback));
    set(curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this));
    set(curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlRequest::WriteCallback));
    set(curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this));
    set(curl_easy_setopt(easy_, CURLOPT_SOCKOPTFUNCTION, &CurlRequest::SockoptCallback));
    set(curl_easy_setopt(easy_, CURLOPT_SOCKOPTDATA, this));
    set(curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &CurlRequest::PrereqCallback));
    set(curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this));
    return ok ? 0 : ERROR_WINHTTP_INTERNAL_ERROR;
}

DWORD CurlRequest::SetTimeouts(const Timeouts& timeouts) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.timeouts = timeouts;
    return 0;
}

DWORD CurlRequest::SetCredentials(DWORD target, DWORD scheme, const std::string& user,
                                  const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool afterResponse = state_ == State::kReceived || (state_ == State::kFailed && final_);
    if (state_ != State::kOpen && !afterResponse) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    const long auth = CurlAuthScheme(scheme);
    if (!auth) return ERROR_INVALID_PARAMETER;
    user_ = user;
    Wipe(password_);
    password_ = password;
    scheme_ = scheme;
    const bool proxy = target == WINHTTP_AUTH_TARGET_PROXY;
    proxyAuth_ = proxy;
    if (scheme == WINHTTP_AUTH_SCHEME_DIGEST && !proxy) {
        // Digest for the server is answered here, from the challenge the caller already
        // received (AnswerDigest): libcurl's own Digest would ask the camera again, and answers
        // the first Digest challenge instead of the strongest. No Basic goes out any more.
        curl_easy_setopt(easy_, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
        curl_easy_setopt(easy_, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(easy_, CURLOPT_PASSWORD, nullptr);
        return 0;
    }
    // With Basic alone, libcurl sends the credentials with the first request.
    curl_easy_setopt(easy_, proxy ? CURLOPT_PROXYAUTH : CURLOPT_HTTPAUTH, auth);
    curl_easy_setopt(easy_, proxy ? CURLOPT_PROXYUSERNAME : CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(easy_, proxy ? CURLOPT_PROXYPASSWORD : CURLOPT_PASSWORD, password_.c_str());
    return 0;
}

DWORD CurlRequest::SetSecurityFlags(DWORD flags) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kOpen) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    securityFlags_ = flags;
    return 0;
}

void CurlRequest::SetStatusCallback(WINHTTP_STATUS_CALLBACK callback, DWORD flags,
                                    HINTERNET handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    callback_ = callback;
    notifyFlags_ = flags;
    handle_ = handle;
}

WINHTTP_STATUS_CALLBACK CurlRequest::GetStatusCallback() {
    std::lock_guard<std::mutex> lock(mutex_);
    return callback_;
}

std::vector<uint8_t> CurlRequest::ServerCertificate() {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return serverCertificate_;
}

std::string CurlRequest::CurrentUrl() {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return currentUrl_.empty() ? settings_.url : currentUrl_;
}

DWORD CurlRequest::QuerySecurityFlags() {
    std::lock_guard<std::mutex> lock(infoMutex_);
    return secureResponse_ ? SECURITY_FLAG_SECURE : 0;
}

void CurlRequest::Notify(DWORD status, void* info, DWORD length) {
    if (callback_ && (notifyFlags_ & status)) callback_(handle_, context_, status, info, length);
}

void CurlRequest::NotifySecureFailure() {
    if (secureFailureNotified_) return;
    secureFailureNotified_ = true;
    // A handshake that failed before any certificate check (protocol, cipher) is a channel error.
    DWORD flags = tlsFlags_ ? tlsFlags_ : WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR;
    Notify(WINHTTP_CALLBACK_STATUS_SECURE_FAILURE, &flags, sizeof flags);
}

DWORD CurlRequest::QueryAuthSchemes(DWORD* supported, DWORD* first, DWORD* target) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kReceived && !(state_ == State::kFailed && final_))
        return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    const bool proxy = status_ == 407;
    if (status_ != 401 && !proxy) return ERROR_INVALID_OPERATION;
    DWORD firstScheme = 0;
    const DWORD schemes = AuthSchemesOf(ParseAuthChallenges(headers_, proxy), &firstScheme);
    if (!schemes) return ERROR_INVALID_OPERATION;
    *supported = schemes;
    *first = firstScheme;
    *target = proxy ? WINHTTP_AUTH_TARGET_PROXY : WINHTTP_AUTH_TARGET_SERVER;
    return 0;
}

void CurlRequest::SetRequestHeaders(const std::string& authorization) {
    curl_slist_free_all(requestHeaders_);
    // No Accept header, as with WinHTTP's default accept types.
    requestHeaders_ = curl_slist_append(nullptr, "Accept:");
    if (requestHeaders_ && !authorization.empty()) {
        curl_slist* more = curl_slist_append(requestHeaders_, authorization.c_str());
        if (more) requestHeaders_ = more;
    }
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, requestHeaders_);
}

namespace {

// "scheme://host:port" of an absolute URL, and the request target after it.
std::string OriginOf(const std::string& url) {
    const size_t authority = url.find("://");
    if (authority == std::string::npos) return url;
    return url.substr(0, url.find('/', authority + 3));
}

std::string TargetOf(const std::string& url) {
    const std::string origin = OriginOf(url);
    return url.size() > origin.size() ? url.substr(origin.size()) : "/";
}

}  // namespace

void CurlRequest::PrepareResend() {
    challengeHeaders_ = headers_;
    // Reading the rest of a short body lets libcurl keep the connection for the next request.
    constexpr size_t kDrainLimit = 64 * 1024;
    if (added_ && !finished_ && state_ == State::kReceived) {
        Resume();
        Pump([this] { return Buffered() > kDrainLimit; }, DeadlineAfter(1000));
    }
    char* effective = nullptr;
    std::string url = settings_.url;
    if (curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
        url = effective;
    if (added_) {
        SigpipeGuard guard(true);
        curl_multi_remove_handle(multi_, easy_);
        added_ = false;
    }
    resendUrl_ = url;
    curl_easy_setopt(easy_, CURLOPT_URL, resendUrl_.c_str());
    state_ = State::kOpen;
    error_ = 0;
    finished_ = false;
    result_ = CURLE_OK;
    callbackError_ = 0;
    headers_.clear();
    status_ = 0;
    hasLocation_ = false;
    final_ = false;
    headersOverflowed_ = false;
    body_.clear();
    bodyOffset_ = 0;
    paused_ = false;
    plainBody_ = false;
    drained_ = false;
}

void CurlRequest::AnswerDigest() {
    if (scheme_ != WINHTTP_AUTH_SCHEME_DIGEST || proxyAuth_) return;
    const std::string& url = resendUrl_.empty() ? settings_.url : resendUrl_;
    // Credentials never go to another origin than the one asked for.
    if (challengeHeaders_.empty() || OriginOf(url) != OriginOf(settings_.url)) {
        SetRequestHeaders("");
        return;
    }
    const std::vector<AuthChallenge> challenges = ParseAuthChallenges(challengeHeaders_, false);
    const AuthChallenge* digest = StrongestDigest(challenges);
    if (!digest) {
        SetRequestHeaders("");
        return;
    }
    const std::string& nonce = digest->params.at("nonce");
    if (nonce != nonce_ || cnonce_.empty()) {
        nonce_ = nonce;
        nonceCount_ = 0;
        cnonce_ = NewClientNonce();
    }
    ++nonceCount_;
    SetRequestHeaders("Authorization: " + DigestAuthorization(*digest, "GET", TargetOf(url), user_,
                                                              password_, nonceCount_, cnonce_));
}

CurlRequest::Clock::time_point CurlRequest::DeadlineAfter(int ms) const {
    if (ms < 0) return Clock::time_point::max();
    return Clock::now() + std::chrono::milliseconds(ms);
}

DWORD CurlRequest::Send(DWORD_PTR context) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kReceived || (state_ == State::kFailed && final_ && !cancelled_))
        PrepareResend();
    if (state_ == State::kFailed) return error_;
    if (state_ != State::kOpen) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    context_ = context;
    // libcurl's own host check stays on unless the flags accept another host's certificate.
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST,
                     (securityFlags_ & SECURITY_FLAG_IGNORE_CERT_CN_INVALID) ? 0L : 2L);
    const Timeouts& t = settings_.timeouts;
    // libcurl's own connect limit spans look-up and connection; the phases are bounded below.
    const long connectLimit =
        (t.resolveMs < 0 || t.connectMs < 0) ? 0x7FFFFFFFL : long(t.resolveMs) + t.connectMs;
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, connectLimit);
    AnswerDigest();
    phase_ = Phase::kResolving;
    phaseDeadline_ = DeadlineAfter(t.resolveMs);
    {
        SigpipeGuard guard(true);
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    }
    added_ = true;
    state_ = State::kSent;
    // The phase deadline moves on as the callbacks report progress (see SockoptCallback and
    // PrereqCallback). libcurl writes the request in the pass that reports the connection; a
    // GET request (under 2 KB) always fits the empty send buffer of a fresh connection, so the
    // send phase ends with that pass.
    const DWORD error =
        Pump([this] { return phase_ == Phase::kConnected; }, Clock::time_point::max());
    if (error) return error;
    if (phase_ != Phase::kConnected) {
        const DWORD finishedError = FinishedError();
        return Fail(finishedError ? finishedError : ERROR_WINHTTP_CONNECTION_ERROR);
    }
    phaseDeadline_ = Clock::time_point::max();  // later waits are bounded per call
    sent_ = Clock::now();
    return 0;
}

DWORD CurlRequest::ReceiveResponse() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ == State::kFailed) return error_;
    if (state_ == State::kReceived) return 0;
    if (state_ != State::kSent) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    // The whole response head must arrive within one receive time-out of the request being
    // sent: a peer that trickles header lines cannot hold the caller longer.
    const int receiveMs = settings_.timeouts.receiveMs;
    const Clock::time_point deadline =
        receiveMs < 0 ? Clock::time_point::max() : sent_ + std::chrono::milliseconds(receiveMs);
    const DWORD error = Pump([this] { return final_; }, deadline);
    if (error) return error;
    if (!final_) {
        const DWORD finishedError = FinishedError();
        return Fail(finishedError ? finishedError : ERROR_WINHTTP_INVALID_SERVER_RESPONSE);
    }
    state_ = State::kReceived;
    // The body comes over plain TCP when the final response's URL is http and no proxy can
    // speak TLS; then the body's waits need no SIGPIPE guard (see SigpipeGuard).
    char* scheme = nullptr;
    const bool http = curl_easy_getinfo(easy_, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme &&
                      strcasecmp(scheme, "http") == 0;
    plainBody_ = !ProxyMayUseTls(settings_.accessType, settings_.proxy) && http;
    {
        std::lock_guard<std::mutex> info(infoMutex_);
        secureResponse_ = scheme && !http;
    }
    return 0;
}

DWORD CurlRequest::GetHeaders(std::string* rawCrlf, DWORD* status, std::string* statusText) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kReceived && !(state_ == State::kFailed && final_))
        return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    if (rawCrlf) *rawCrlf = headers_;
    if (status) *status = status_;
    if (statusText) {
        // The text after the status code on the status line.
        const size_t lineEnd = headers_.find("\r\n");
        const std::string line = headers_.substr(0, lineEnd);
        size_t pos = line.find(' ');
        if (pos != std::string::npos) pos = line.find(' ', pos + 1);
        *statusText = pos == std::string::npos ? "" : line.substr(pos + 1);
    }
    return 0;
}

DWORD CurlRequest::QueryDataAvailable(DWORD* available) {
    std::lock_guard<std::mutex> lock(mutex_);
    *available = 0;
    if (state_ != State::kReceived && state_ != State::kFailed)
        return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
    if (Buffered() == 0) {
        if (state_ == State::kFailed) return error_;
        // Only reads of the buffer came since the last pass, when it drained libcurl: a pass
        // now would only ask the socket (a system call) before the wait asks it again.
        const bool waitFirst = drained_ && !paused_;
        Resume();
        const DWORD error = Pump([this] { return Buffered() > 0; },
                                 DeadlineAfter(settings_.timeouts.receiveMs), waitFirst);
        if (error) return error;
        if (Buffered() == 0) {
            const DWORD finishedError = FinishedError();
            if (finishedError) return Fail(finishedError);
            return 0;  // the response has ended
        }
    }
    *available = DWORD(std::min<size_t>(Buffered(), 0xFFFFFFFFu));
    return 0;
}

DWORD CurlRequest::Read(void* buffer, DWORD size, DWORD* read) {
    *read = 0;
    DWORD available = 0;
    const DWORD error = QueryDataAvailable(&available);
    if (error || available == 0 || size == 0) return error;
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t n = std::min<size_t>(size, Buffered());
    std::memcpy(buffer, body_.data() + bodyOffset_, n);
    bodyOffset_ += n;
    if (bodyOffset_ == body_.size()) {
        body_.clear();
        bodyOffset_ = 0;
    }
    *read = DWORD(n);
    return 0;
}

void CurlRequest::Cancel() {
    cancelled_ = true;
    // The multi handle lives as long as this object, and waking it is safe from any thread.
    if (multi_) curl_multi_wakeup(multi_);
}

void CurlRequest::Resume() {
    if (!paused_ || finished_) return;
    paused_ = false;
    SigpipeGuard guard(!plainBody_);
    // May deliver held data to WriteCallback at once, which may pause again.
    curl_easy_pause(easy_, CURLPAUSE_CONT);
}

template <class Done>
DWORD CurlRequest::Pump(Done done, Clock::time_point deadline, bool waitFirst) {
    // One guard for the whole wait, not one per pass.
    SigpipeGuard guard(!plainBody_);
    drained_ = false;
    for (bool pass = !waitFirst;; pass = true) {
        if (cancelled_) return Fail(ERROR_WINHTTP_OPERATION_CANCELLED);
        if (done() || finished_) return 0;
        if (pass) {
            int running = 0;
            curl_multi_perform(multi_, &running);
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
                    finished_ = true;
                    result_ = msg->data.result;
                }
            }
            if (callbackError_) return Fail(callbackError_);
            // A status callback may have closed the request inside this pass.
            if (cancelled_) return Fail(ERROR_WINHTTP_OPERATION_CANCELLED);
            if (done() || finished_) {
                // libcurl reads plain HTTP until the socket has nothing more, and hands all it
                // read to the callbacks in the same pass unless the buffer is full (paused).
                drained_ = plainBody_ && !paused_ && !finished_;
                return 0;
            }
        }
        const Clock::time_point now = Clock::now();
        const Clock::time_point limit = std::min(deadline, phaseDeadline_);
        if (now >= limit) return Fail(ERROR_WINHTTP_TIMEOUT);
        // curl_multi_poll also wakes for libcurl's own timers and for Cancel.
        int waitMs = 1000;
        if (limit != Clock::time_point::max()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(limit - now).count() + 1;
            waitMs = int(std::min<long long>(left, waitMs));
        }
        curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    }
}

DWORD CurlRequest::Fail(DWORD error) {
    drained_ = false;
    if (state_ != State::kFailed) {
        state_ = State::kFailed;
        error_ = error;
        if (added_) {
            SigpipeGuard guard(true);
            curl_multi_remove_handle(multi_, easy_);
            added_ = false;
        }
        body_.clear();
        bodyOffset_ = 0;
    }
    return error_;
}

DWORD CurlRequest::FinishedError() {
    if (!finished_ || result_ == CURLE_OK) return 0;
    // libcurl refuses a single header line above its own limit as out of memory.
    if (headersOverflowed_ || (result_ == CURLE_OUT_OF_MEMORY && !final_))
        return ERROR_WINHTTP_HEADER_SIZE_OVERFLOW;
    long redirects = 0;
    curl_easy_getinfo(easy_, CURLINFO_REDIRECT_COUNT, &redirects);
    const DWORD error = WinHttpErrorFromCurl(result_, redirects > 0);
    if (error == ERROR_WINHTTP_SECURE_FAILURE) NotifySecureFailure();
    return error;
}

// libcurl calls the callbacks below from inside curl_multi_perform or curl_easy_pause, on the
// thread that holds the request lock.

size_t CurlRequest::HeaderCallback(char* data, size_t size, size_t count, void* p) {
    auto* self = static_cast<CurlRequest*>(p);
    const size_t n = size * count;
    if (self->final_) return n;  // trailers of a chunked body
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
        // A new response (after a redirect, an interim response or an authentication round).
        self->headers_.clear();
        self->status_ = 0;
        self->hasLocation_ = false;
        const size_t space = line.find(' ');
        if (space != std::string_view::npos) {
            for (size_t i = space + 1;
                 i < line.size() && i < space + 4 && line[i] >= '0' && line[i] <= '9'; ++i)
                self->status_ = self->status_ * 10 + DWORD(line[i] - '0');
        }
    }
    if (self->headers_.size() + line.size() + 4 > kHeaderLimit) {
        self->headersOverflowed_ = true;
        return 0;  // aborts the transfer
    }
    if (line.empty()) {
        self->headers_ += "\r\n";
        const DWORD s = self->status_;
        const bool interim = s >= 100 && s < 200;
        const bool redirect = s >= 300 && s < 400 && s != 304 && self->hasLocation_;
        if (!interim && !redirect) self->final_ = true;
        return n;
    }
    if ((line[0] == ' ' || line[0] == '\t') && self->headers_.find("\r\n") != std::string::npos &&
        self->headers_.size() >= 2) {
        // A folded continuation line joins the header before it, as HTTP asks of recipients.
        self->headers_.resize(self->headers_.size() - 2);
        size_t start = line.find_first_not_of(" \t");
        self->headers_ += ' ';
        if (start != std::string_view::npos) self->headers_ += line.substr(start);
        self->headers_ += "\r\n";
        return n;
    }
    if (line.size() >= 9 && strncasecmp(line.data(), "location:", 9) == 0)
        self->hasLocation_ = true;
    self->headers_ += line;
    self->headers_ += "\r\n";
    return n;
}

size_t CurlRequest::WriteCallback(char* data, size_t size, size_t count, void* p) {
    auto* self = static_cast<CurlRequest*>(p);
    const size_t n = size * count;
    if (!self->final_) return n;  // the body of a redirect or interim response
    if (self->Buffered() >= kBodyBufferLimit) {
        self->paused_ = true;
        return CURL_WRITEFUNC_PAUSE;  // libcurl keeps this chunk and stops reading the socket
    }
    if (self->bodyOffset_ > 0 && self->bodyOffset_ == self->body_.size()) {
        self->body_.clear();
        self->bodyOffset_ = 0;
    }
    const size_t end = self->body_.size();
    self->body_.resize(end + n);
    std::memcpy(self->body_.data() + end, data, n);
    return n;
}

int CurlRequest::SockoptCallback(void* p, curl_socket_t, curlsocktype) {
    auto* self = static_cast<CurlRequest*>(p);
    if (self->phase_ == Phase::kResolving) {
        self->phase_ = Phase::kConnecting;
        self->phaseDeadline_ = self->DeadlineAfter(self->settings_.timeouts.connectMs);
    }
    return CURL_SOCKOPT_OK;
}

int CurlRequest::PrereqCallback(void* p, char*, char*, int, int) {
    auto* self = static_cast<CurlRequest*>(p);
    if (self->phase_ != Phase::kConnected) {
        self->phase_ = Phase::kConnected;
        // Writing the request is bounded by the send time-out; the waits for the response by
        // the receive time-out, per call.
        self->phaseDeadline_ = self->DeadlineAfter(self->settings_.timeouts.sendMs);
    }
    char* url = nullptr;
    if (curl_easy_getinfo(self->easy_, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url) {
        std::lock_guard<std::mutex> lock(self->infoMutex_);
        self->currentUrl_ = url;
    }
    // The connection and its handshake are up, nothing of the request is written yet: a callback
    // that does not like the server certificate closes the request here.
    self->Notify(WINHTTP_CALLBACK_STATUS_SENDING_REQUEST, nullptr, 0);
    return self->cancelled_ ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

CURLcode CurlRequest::SslContextCallback(CURL*, void* sslContext, void* p) {
    auto* self = static_cast<CurlRequest*>(p);
    auto* context = static_cast<SSL_CTX*>(sslContext);
    if (SslContextIndex() < 0 || SSL_CTX_set_ex_data(context, SslContextIndex(), self) != 1)
        return CURLE_SSL_CONNECT_ERROR;
    // libcurl has loaded the trusted authorities and asked for peer verification; this
    // callback sees every step of it.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &CurlRequest::VerifyCallback);
    self->tlsFlags_ = 0;
    self->tlsError_ = 0;
    self->tlsCertificateTaken_ = false;
    return CURLE_OK;
}

int CurlRequest::VerifyCallback(int ok, X509_STORE_CTX* store) {
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = ssl ? static_cast<CurlRequest*>(
                           SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), SslContextIndex()))
                     : nullptr;
    return self ? self->Verify(ok, store) : 0;
}

// Every step goes on (returns 1), so that all causes are found, as WinHTTP reports them; a
// cause the flags do not accept stays the verification's result, which libcurl checks after the
// handshake and before anything is sent.
int CurlRequest::Verify(int ok, X509_STORE_CTX* store) {
    auto note = [this](DWORD cause, int error) {
        tlsFlags_ |= cause;
        if (!(securityFlags_ & IgnoringFlag(cause)) && tlsError_ == 0) tlsError_ = error;
    };
    if (!tlsCertificateTaken_) {
        tlsCertificateTaken_ = true;
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        unsigned char* der = nullptr;
        const int n = leaf ? i2d_X509(leaf, &der) : 0;
        {
            std::lock_guard<std::mutex> lock(infoMutex_);
            serverCertificate_.assign(der, der + std::max(n, 0));
        }
        OPENSSL_free(der);
        char* url = nullptr;
        curl_easy_getinfo(easy_, CURLINFO_EFFECTIVE_URL, &url);
        if (leaf && !CertificateNamesHost(leaf, HostOf(url)))
            note(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, X509_V_ERR_HOSTNAME_MISMATCH);
    }
    if (!ok) {
        const int error = X509_STORE_CTX_get_error(store);
        note(SecureFailureFlag(error), error);
    }
    X509_STORE_CTX_set_error(store, tlsError_ ? tlsError_ : X509_V_OK);
    return 1;
}

}  // namespace tswinhttp
