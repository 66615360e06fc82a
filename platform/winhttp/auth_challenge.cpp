// Authentication challenges: parsing the header lines, choosing and answering Digest.
#include "auth_challenge.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <string.h>
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <random>

namespace tswinhttp {

namespace {

bool IsTokenChar(char c) {
    return c > 0x20 && c < 0x7F && !std::strchr("()<>@,;:\\\"/[]?={}", c);
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
}

// Parses one header value: challenges separated by commas, each a scheme followed by
// name=value parameters (a value quoted with backslash escapes, or a token) or a token68.
void ParseChallengeList(const std::string& v, std::vector<AuthChallenge>* out) {
    size_t i = 0;
    auto skip = [&] {
        while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ',')) ++i;
    };
    auto token = [&] {
        const size_t start = i;
        while (i < v.size() && IsTokenChar(v[i])) ++i;
        return v.substr(start, i - start);
    };
    for (;;) {
        skip();
        if (i >= v.size()) return;
        const std::string word = token();
        if (word.empty()) {  // a stray character: step over it
            ++i;
            continue;
        }
        size_t j = i;
        while (j < v.size() && (v[j] == ' ' || v[j] == '\t')) ++j;
        if (j < v.size() && v[j] == '=' && !out->empty()) {
            // name=value of the current challenge
            i = j + 1;
            while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
            std::string value;
            if (i < v.size() && v[i] == '"') {
                for (++i; i < v.size() && v[i] != '"'; ++i) {
                    if (v[i] == '\\' && i + 1 < v.size()) ++i;
                    value += v[i];
                }
                if (i < v.size()) ++i;  // the closing quote
            } else {
                value = token();
                while (i < v.size() && v[i] == '=') value += v[i++];  // token68 padding
            }
            out->back().params[Lower(word)] = value;
        } else {
            out->push_back({Lower(word), {}});
            // A token68 (Negotiate, NTLM data) right after the scheme is skipped.
            skip();
        }
    }
}

int DigestRank(const AuthChallenge& c) {
    if (c.scheme != "digest") return 0;
    const auto nonce = c.params.find("nonce");
    if (nonce == c.params.end() || nonce->second.empty()) return 0;
    const auto qop = c.params.find("qop");
    if (qop != c.params.end()) {
        bool auth = false;
        std::string item;
        for (char ch : qop->second + ",") {
            if (ch == ',' || ch == ' ' || ch == '\t') {
                if (Lower(item) == "auth") auth = true;
                item.clear();
            } else {
                item += ch;
            }
        }
        if (!auth) return 0;
    }
    const std::string algorithm = Lower(DigestAlgorithmName(c));
    if (algorithm == "sha-256") return 4;
    if (algorithm == "sha-256-sess") return 3;
    if (algorithm == "md5") return 2;
    if (algorithm == "md5-sess") return 1;
    return 0;
}

std::string Hex(const unsigned char* bytes, unsigned length) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += kHex[bytes[i] >> 4];
        out += kHex[bytes[i] & 15];
    }
    return out;
}

std::string HashHex(bool sha256, const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (!EVP_Digest(text.data(), text.size(), digest, &length, sha256 ? EVP_sha256() : EVP_md5(),
                    nullptr))
        return std::string();
    return Hex(digest, length);
}

// A quoted-string of the header: backslash before '"' and '\'.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::vector<AuthChallenge> ParseAuthChallenges(const std::string& rawHeaders, bool proxy) {
    const std::string name = proxy ? "proxy-authenticate:" : "www-authenticate:";
    std::vector<AuthChallenge> out;
    size_t pos = rawHeaders.find("\r\n");  // the status line is no header
    while (pos != std::string::npos) {
        pos += 2;
        const size_t end = rawHeaders.find("\r\n", pos);
        const std::string line =
            rawHeaders.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (line.size() > name.size() && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0)
            ParseChallengeList(line.substr(name.size()), &out);
        pos = end;
    }
    return out;
}

DWORD AuthSchemesOf(const std::vector<AuthChallenge>& challenges, DWORD* first) {
    DWORD schemes = 0;
    if (first) *first = 0;
    for (const AuthChallenge& c : challenges) {
        DWORD bit = 0;
        if (c.scheme == "basic") bit = WINHTTP_AUTH_SCHEME_BASIC;
        if (c.scheme == "digest" && DigestRank(c) > 0) bit = WINHTTP_AUTH_SCHEME_DIGEST;
        if (!bit) continue;
        if (first && *first == 0) *first = bit;
        schemes |= bit;
    }
    return schemes;
}

const AuthChallenge* StrongestDigest(const std::vector<AuthChallenge>& challenges) {
    const AuthChallenge* best = nullptr;
    int bestRank = 0;
    for (const AuthChallenge& c : challenges) {
        const int rank = DigestRank(c);
        if (rank > bestRank) {  // the first of equal strength wins
            best = &c;
            bestRank = rank;
        }
    }
    return best;
}

std::string DigestAlgorithmName(const AuthChallenge& digest) {
    const auto it = digest.params.find("algorithm");
    return it == digest.params.end() || it->second.empty() ? "MD5" : it->second;
}

std::string DigestAuthorization(const AuthChallenge& digest, const std::string& method,
                                const std::string& uri, const std::string& user,
                                const std::string& password, uint32_t nc,
                                const std::string& cnonce) {
    const auto param = [&digest](const char* name) {
        const auto it = digest.params.find(name);
        return it == digest.params.end() ? std::string() : it->second;
    };
    const std::string algorithm = DigestAlgorithmName(digest);
    const std::string lower = Lower(algorithm);
    const bool sha256 = lower.compare(0, 7, "sha-256") == 0;
    const bool sess = lower.size() > 5 && lower.compare(lower.size() - 5, 5, "-sess") == 0;
    const std::string realm = param("realm");
    const std::string nonce = param("nonce");
    const bool qop = digest.params.count("qop") != 0;
    char ncText[9];
    std::snprintf(ncText, sizeof ncText, "%08x", nc);

    std::string ha1 = HashHex(sha256, user + ":" + realm + ":" + password);
    if (sess) ha1 = HashHex(sha256, ha1 + ":" + nonce + ":" + cnonce);
    const std::string ha2 = HashHex(sha256, method + ":" + uri);
    const std::string response =
        qop ? HashHex(sha256, ha1 + ":" + nonce + ":" + ncText + ":" + cnonce + ":auth:" + ha2)
            : HashHex(sha256, ha1 + ":" + nonce + ":" + ha2);
    std::string header = "Digest username=" + Quoted(user) + ", realm=" + Quoted(realm) +
                         ", nonce=" + Quoted(nonce) + ", uri=" + Quoted(uri) +
                         ", algorithm=" + algorithm + ", response=\"" + response + "\"";
    if (digest.params.count("opaque")) header += ", opaque=" + Quoted(param("opaque"));
    if (qop) header += ", qop=auth, nc=" + std::string(ncText) + ", cnonce=" + Quoted(cnonce);
    // ha1 holds a hash of the password.
    if (!ha1.empty()) explicit_bzero(ha1.data(), ha1.size());
    return header;
}

std::string NewClientNonce() {
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) {
        std::random_device device;
        for (unsigned char& b : bytes) b = static_cast<unsigned char>(device());
    }
    return Hex(bytes, sizeof bytes);
}

}  // namespace tswinhttp
