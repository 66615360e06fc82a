// HttpLogin: Basic and Digest checks of request heads, and the challenges of a 401.
#include "http_login.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Issues the login challenges of a 401 and judges the answers that come back. Challenge invents a
// nonce per Digest algorithm and records it in nonces_; Check splits the request line, finds the
// Authorization header and compares Basic itself or hands Digest to CheckDigest, which accepts
// just nonces recorded earlier. A Digest login therefore needs a Challenge call on the same object
// first. The nonces, the stale budget and the counters are shared between threads under mutex_,
// while the helpers ahead of the class code are stateless.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string RandomHex(size_t bytes) {
    std::vector<unsigned char> b(bytes);
    RAND_bytes(b.data(), int(b.size()));
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : b) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string Hash(const std::string& algorithm, const std::string& text) {
    // A prefix test, so "SHA-256-sess" hashes with SHA-256 as well; any other name falls back to
    // MD5.
    const bool sha = Lower(algorithm).rfind("sha-256", 0) == 0;
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, sha ? EVP_sha256() : EVP_md5(), nullptr);
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += kHex[d[i] >> 4];
        out += kHex[d[i] & 15];
    }
    return out;
}

std::string Base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    uint32_t v = 0;
    int bits = 0;
    for (unsigned char c : in) {
        v = v << 8 | c;
        // At most 5 bits stay pending between bytes, so old bits shifted out of the top of v no
        // longer matter.
        bits += 8;
        while (bits >= 6) out += table[(v >> (bits -= 6)) & 63];
    }
    // Leftover bits are padded with zeros on the right: "M" (0x4D) gives "T" for its first six
    // bits, then 01 becomes 010000, "Q", and the '=' loop completes "TQ==".
    if (bits) out += table[(v << (6 - bits)) & 63];
    while (out.size() % 4) out += '=';
    return out;
}

// Compares without stopping at the first difference, so timing tells nothing about the secret.
bool Same(const std::string& a, const std::string& b) {
    unsigned diff = a.size() != b.size();
    for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) diff |= uint8_t(a[i] ^ b[i]);
    return diff == 0;
}

// The value of a request header (name without case), or "".
std::string Header(const std::string& request, const char* name) {
    const size_t len = std::strlen(name);
    // Starting at the first CR LF skips the request line. An empty line ends the search, so a body
    // is not searched, and the first header of that name wins.
    for (size_t pos = request.find("\r\n"); pos != std::string::npos;) {
        const size_t start = pos + 2;
        const size_t end = request.find("\r\n", start);
        if (end == std::string::npos || end == start) break;
        // The colon must follow the name directly, or a longer header name with the same beginning
        // would match.
        if (end - start > len && request[start + len] == ':' &&
            strncasecmp(request.c_str() + start, name, len) == 0) {
            size_t v = start + len + 1;
            while (v < end && (request[v] == ' ' || request[v] == '\t')) ++v;
            return request.substr(v, end - v);
        }
        pos = end;
    }
    return {};
}

// name=value pairs of a Digest answer (quoted values unquoted), names in lower case.
std::map<std::string, std::string> Params(const std::string& v) {
    std::map<std::string, std::string> out;
    size_t i = 0;
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ' ' || v[i] == ',' || v[i] == '\t')) ++i;
        const size_t start = i;
        while (i < v.size() && v[i] != '=' && v[i] != ',' && v[i] != ' ') ++i;
        const std::string name = Lower(v.substr(start, i - start));
        while (i < v.size() && v[i] == ' ') ++i;
        // A word without '=' is dropped, and scanning resumes where it ended.
        if (i >= v.size() || v[i] != '=') continue;
        ++i;
        while (i < v.size() && v[i] == ' ') ++i;
        std::string value;
        if (i < v.size() && v[i] == '"') {
            for (++i; i < v.size() && v[i] != '"'; ++i) {
                // The backslash is dropped and the character after it kept, so an escaped quote
                // does not end the value.
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                value += v[i];
            }
            ++i;
        } else {
            while (i < v.size() && v[i] != ',' && v[i] != ' ') value += v[i++];
        }
        // A name given twice keeps its last value.
        if (!name.empty()) out[name] = value;
    }
    return out;
}

// A quoted-string: backslash before '"' and '\'.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

// options_ is declared before staleLeft_ in the class, so it is already filled when staleLeft_
// reads it; reordering the fields would break that.
HttpLogin::HttpLogin(LoginOptions options)
    : options_(std::move(options)), opaque_(RandomHex(8)), staleLeft_(options_.staleAnswers) {}

HttpLogin::Seen HttpLogin::Counts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

std::string HttpLogin::Challenge(bool stale) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> challenges;
    if (options_.basic) challenges.push_back("Basic realm=" + Quoted(options_.realm));
    for (const std::string& algorithm : options_.digest) {
        // The counter keeps nonces distinct even if the random part repeated; the first one is "1"
        // followed by 24 hex digits.
        const std::string nonce = std::to_string(++nextNonce_) + RandomHex(12);
        // Zero means no count used yet, so the first acceptable nonce count is 1.
        nonces_[nonce] = 0;
        std::string c = "Digest realm=" + Quoted(options_.realm) + ", nonce=\"" + nonce +
                        "\", opaque=\"" + opaque_ + "\"";
        // An empty algorithm name leaves out both algorithm and qop, which is what CheckDigest
        // later treats as the legacy form.
        if (!algorithm.empty()) c += ", algorithm=" + algorithm + ", qop=\"auth\"";
        if (stale) c += ", stale=true";
        challenges.push_back(c);
    }
    std::string lines;
    if (options_.oneLine) {
        std::string joined;
        for (const std::string& c : challenges) joined += (joined.empty() ? "" : ", ") + c;
        lines = "WWW-Authenticate: " + joined + "\r\n";
    } else {
        for (const std::string& c : challenges) lines += "WWW-Authenticate: " + c + "\r\n";
    }
    return lines;
}

HttpLogin::Verdict HttpLogin::Check(const std::string& request) {
    const std::string line = request.substr(0, request.find("\r\n"));
    const size_t sp1 = line.find(' ');
    // Passing npos on avoids searching from npos + 1, which wraps to 0 and would start again at
    // the beginning of the line.
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return Verdict::kRefused;
    const std::string method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string value = Header(request, "Authorization");
    if (strncasecmp(value.c_str(), "Basic ", 6) == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Counted before the comparison, so wrong passwords and Basic sent while it is not offered
        // count too.
        ++seen_.basic;
        size_t start = 6;
        while (start < value.size() && value[start] == ' ') ++start;
        return options_.basic &&
                       Same(value.substr(start), Base64(options_.user + ":" + options_.password))
                   ? Verdict::kAccepted
                   : Verdict::kRefused;
    }
    // No lock is held here: CheckDigest takes mutex_ itself, and std::mutex must not be locked
    // twice by one thread.
    if (strncasecmp(value.c_str(), "Digest ", 7) == 0)
        return CheckDigest(method, target, value.substr(7));
    return Verdict::kRefused;
}

HttpLogin::Verdict HttpLogin::CheckDigest(const std::string& method, const std::string& target,
                                          const std::string& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto p = Params(value);
    // Runs with mutex_ held, and keeps the refusal counter and the reason in step.
    auto refuse = [this](const char* why) {
        ++seen_.digestRefused;
        seen_.lastRefusal = why;
        return Verdict::kRefused;
    };
    // No algorithm means MD5.
    const std::string hashAlgorithm = p.count("algorithm") ? p["algorithm"] : "MD5";
    bool offered = false;
    for (const std::string& a : options_.digest)
        if (Lower(a.empty() ? "MD5" : a) == Lower(hashAlgorithm)) offered = true;
    if (!offered) return refuse("algorithm not offered");
    // The RFC 2069 form: no qop, offered as such.
    const bool legacy = !p.count("qop") && std::find(options_.digest.begin(), options_.digest.end(),
                                                     "") != options_.digest.end();
    // Indexing p with a missing name yields an empty string, so an absent field is compared as "".
    if (p["username"] != options_.user) return refuse("user");
    if (p["realm"] != options_.realm) return refuse("realm");
    if (p["uri"] != target) return refuse("uri");
    if (p["opaque"] != opaque_) return refuse("opaque");
    const auto nonce = nonces_.find(p["nonce"]);
    if (nonce == nonces_.end()) return refuse("unknown nonce");
    unsigned long nc = 0;
    // An answer without qop reaches these checks when the legacy form was not offered, and is
    // refused for its qop.
    if (!legacy) {
        if (p["qop"] != "auth") return refuse("qop");
        if (p["cnonce"].empty()) return refuse("cnonce");
        // The count is eight hex digits and must exceed the highest one accepted for this nonce:
        // after "0000000a" (10), a repeat is refused and "0000000b" passes. Gaps are allowed.
        nc = std::strtoul(p["nc"].c_str(), nullptr, 16);
        if (p["nc"].size() != 8 || nc <= nonce->second) return refuse("nonce count");
    }
    std::string ha1 =
        Hash(hashAlgorithm, options_.user + ":" + options_.realm + ":" + options_.password);
    // The length test keeps size() - 5 from wrapping for short names such as "MD5". For "md5-sess"
    // the comparison starts at index 3.
    if (Lower(hashAlgorithm).size() > 5 &&
        Lower(hashAlgorithm).compare(Lower(hashAlgorithm).size() - 5, 5, "-sess") == 0)
        ha1 = Hash(hashAlgorithm, ha1 + ":" + p["nonce"] + ":" + p["cnonce"]);
    const std::string ha2 = Hash(hashAlgorithm, method + ":" + target);
    // The nonce count goes into the hash as the text received, not as the parsed number, because
    // the client hashed its eight digits.
    const std::string expected = legacy
                                     ? Hash(hashAlgorithm, ha1 + ":" + p["nonce"] + ":" + ha2)
                                     : Hash(hashAlgorithm, ha1 + ":" + p["nonce"] + ":" + p["nc"] +
                                                               ":" + p["cnonce"] + ":auth:" + ha2);
    if (!Same(p["response"], expected)) return refuse("response hash");
    // Stored after the hash matched, so a wrong answer does not use up a count.
    nonce->second = nc;
    ++seen_.digestAccepted;
    seen_.lastAlgorithm = hashAlgorithm;
    // A correct answer turned stale counts in both digestAccepted and stale. Its nonce is erased,
    // so repeating the answer fails as an unknown nonce and the client needs a new challenge.
    if (staleLeft_ > 0) {
        --staleLeft_;
        ++seen_.stale;
        nonces_.erase(nonce);
        return Verdict::kStale;
    }
    return Verdict::kAccepted;
}
