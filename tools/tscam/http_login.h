// HttpLogin: the server side of HTTP Basic and Digest logins (RFC 7617, RFC 7616 and the
// RFC 2069 form without qop), for the test camera and the loopback servers of the tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

struct LoginOptions {
    std::string user;
    std::string password;
    std::string realm = "tscam";
    bool basic = true;  // Basic is offered and accepted
    // One Digest challenge per algorithm, in this order ("MD5", "MD5-sess", "SHA-256",
    // "SHA-256-sess"); "" offers the RFC 2069 form (no algorithm, no qop).
    std::vector<std::string> digest;
    bool oneLine = false;  // every challenge on one WWW-Authenticate line, else a line each
    int staleAnswers = 0;  // this many correct Digest answers are refused as stale (new nonce)
};

class HttpLogin {
  public:
    explicit HttpLogin(LoginOptions options);

    enum class Verdict { kAccepted, kStale, kRefused };
    // Checks the request head's Authorization header (against the request line's method and
    // target). Thread-safe.
    Verdict Check(const std::string& request);
    // The WWW-Authenticate header lines of a 401 (each ended by CR LF), with fresh nonces;
    // stale marks the Digest ones stale=true. Thread-safe.
    std::string Challenge(bool stale);

    struct Seen {
        int basic = 0;           // requests that carried Basic (right or wrong)
        int digestAccepted = 0;  // Digest answers whose hash was right
        int digestRefused = 0;   // Digest answers refused (hash, nonce, count, uri, ...)
        int stale = 0;           // correct answers refused as stale
        std::string lastAlgorithm;
        std::string lastRefusal;  // why the last Digest answer was refused
    };
    Seen Counts() const;

  private:
    Verdict CheckDigest(const std::string& method, const std::string& target,
                        const std::string& value);

    const LoginOptions options_;
    mutable std::mutex mutex_;                     // guards the fields below
    std::map<std::string, unsigned long> nonces_;  // issued nonce -> highest nonce count seen
    unsigned long nextNonce_ = 0;
    std::string opaque_;
    int staleLeft_;
    Seen seen_;
};
