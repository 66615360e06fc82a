// HTTP authentication challenges (WWW-Authenticate, Proxy-Authenticate) and Digest answers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tswinhttp/winhttp.h"

namespace tswinhttp {

struct AuthChallenge {
    std::string scheme;                         // lower case: "basic", "digest", ...
    std::map<std::string, std::string> params;  // names in lower case, values unquoted
};

// Every challenge of the raw response headers (CR LF lines): of the WWW-Authenticate lines, or
// of the Proxy-Authenticate lines when proxy. A line may hold several challenges.
std::vector<AuthChallenge> ParseAuthChallenges(const std::string& rawHeaders, bool proxy);

// The WINHTTP_AUTH_SCHEME_* bits of the challenges this layer can answer, and the first one
// offered (0 for none). Digest counts only when a challenge of it can be answered.
DWORD AuthSchemesOf(const std::vector<AuthChallenge>& challenges, DWORD* first);

// The Digest challenge to answer: the strongest usable one (SHA-256 before SHA-256-sess before
// MD5 before MD5-sess; usable: a nonce, an algorithm of those, and no qop or one that lists
// "auth"). Null when none is usable.
const AuthChallenge* StrongestDigest(const std::vector<AuthChallenge>& challenges);

// The algorithm the challenge names, as it names it ("MD5" when it names none).
std::string DigestAlgorithmName(const AuthChallenge& digest);

// The Authorization header value that answers a usable Digest challenge for a request of
// method on uri (the request target as sent), with nonce count nc and client nonce cnonce.
std::string DigestAuthorization(const AuthChallenge& digest, const std::string& method,
                                const std::string& uri, const std::string& user,
                                const std::string& password, uint32_t nc,
                                const std::string& cnonce);

// 16 random bytes as 32 hex digits, for a client nonce.
std::string NewClientNonce();

}  // namespace tswinhttp
