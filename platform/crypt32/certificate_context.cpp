// Certificate contexts over OpenSSL: decoding, reference counts, names, hashes and signatures.
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "tscom/strings.h"
#include "tscrypt32/wincrypt.h"

namespace {

// A context and everything it points to, in one object; the context comes first, so a
// PCCERT_CONTEXT is the address of its holder.
struct CertificateHolder {
    CERT_CONTEXT context{};
    CERT_INFO info{};
    std::vector<BYTE> encoded;
    std::vector<BYTE> serial;  // little-endian, as CryptoAPI keeps integers
    std::vector<BYTE> issuer;
    std::vector<BYTE> subject;
    std::atomic<long> references{1};
};
static_assert(offsetof(CertificateHolder, context) == 0);

CertificateHolder* HolderOf(PCCERT_CONTEXT context) {
    return reinterpret_cast<CertificateHolder*>(const_cast<CERT_CONTEXT*>(context));
}

std::vector<BYTE> NameBytes(const X509_NAME* name) {
    unsigned char* der = nullptr;
    const int n = i2d_X509_NAME(const_cast<X509_NAME*>(name), &der);
    if (n <= 0) return {};
    std::vector<BYTE> bytes(der, der + n);
    OPENSSL_free(der);
    return bytes;
}

// 100-ns units since 1601-01-01 UTC.
FILETIME FileTimeOf(const ASN1_TIME* time) {
    FILETIME ft{};
    std::tm tm{};
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1) return ft;
    const long long seconds = static_cast<long long>(timegm(&tm)) + 11644473600LL;
    const unsigned long long ticks = static_cast<unsigned long long>(seconds) * 10000000ULL;
    ft.dwLowDateTime = DWORD(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = DWORD(ticks >> 32);
    return ft;
}

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr Decode(PCCERT_CONTEXT context) {
    const unsigned char* p = context->pbCertEncoded;
    return X509Ptr(d2i_X509(nullptr, &p, long(context->cbCertEncoded)));
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded) try {
    if ((dwCertEncodingType & X509_ASN_ENCODING) == 0) {
        SetLastError(DWORD(E_INVALIDARG));
        return nullptr;
    }
    if (!pbCertEncoded || cbCertEncoded == 0) {
        SetLastError(DWORD(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    const unsigned char* p = pbCertEncoded;
    X509Ptr x509(d2i_X509(nullptr, &p, long(cbCertEncoded)));
    if (!x509) {
        SetLastError(DWORD(CRYPT_E_ASN1_BADTAG));
        return nullptr;
    }
    auto holder = std::make_unique<CertificateHolder>();
    // Only the certificate's own bytes: anything behind it is not part of it.
    holder->encoded.assign(pbCertEncoded, p);
    if (const ASN1_INTEGER* serial = X509_get0_serialNumber(x509.get())) {
        holder->serial.assign(serial->data, serial->data + serial->length);
        std::reverse(holder->serial.begin(), holder->serial.end());
    }
    holder->issuer = NameBytes(X509_get_issuer_name(x509.get()));
    holder->subject = NameBytes(X509_get_subject_name(x509.get()));
    CERT_INFO& info = holder->info;
    info.dwVersion = DWORD(X509_get_version(x509.get()));
    info.SerialNumber = {DWORD(holder->serial.size()), holder->serial.data()};
    info.Issuer = {DWORD(holder->issuer.size()), holder->issuer.data()};
    info.Subject = {DWORD(holder->subject.size()), holder->subject.data()};
    info.NotBefore = FileTimeOf(X509_get0_notBefore(x509.get()));
    info.NotAfter = FileTimeOf(X509_get0_notAfter(x509.get()));
    CERT_CONTEXT& c = holder->context;
    c.dwCertEncodingType = X509_ASN_ENCODING;
    c.pbCertEncoded = holder->encoded.data();
    c.cbCertEncoded = DWORD(holder->encoded.size());
    c.pCertInfo = &holder->info;
    c.hCertStore = nullptr;
    SetLastError(0);
    return &holder.release()->context;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext) ++HolderOf(pCertContext)->references;
    return pCertContext;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext) {
    if (pCertContext && --HolderOf(pCertContext)->references == 0) delete HolderOf(pCertContext);
    return TRUE;
}

BOOL CertCompareCertificateName(DWORD, PCERT_NAME_BLOB pCertName1, PCERT_NAME_BLOB pCertName2) {
    if (!pCertName1 || !pCertName2) return FALSE;
    return pCertName1->cbData == pCertName2->cbData &&
           (pCertName1->cbData == 0 ||
            std::memcmp(pCertName1->pbData, pCertName2->pbData, pCertName1->cbData) == 0);
}

BOOL CryptHashCertificate2(LPCWSTR pwszCNGHashAlgid, DWORD, void*, const BYTE* pbEncoded,
                           DWORD cbEncoded, BYTE* pbComputedHash, DWORD* pcbComputedHash) {
    if (!pwszCNGHashAlgid || !pcbComputedHash || (!pbEncoded && cbEncoded)) {
        SetLastError(DWORD(E_INVALIDARG));
        return FALSE;
    }
    if (TsWStringView(pwszCNGHashAlgid) != TsWStringView(BCRYPT_SHA256_ALGORITHM)) {
        SetLastError(DWORD(NTE_BAD_ALGID));
        return FALSE;
    }
    constexpr DWORD kSize = 32;
    if (!pbComputedHash || *pcbComputedHash < kSize) {
        const bool given = pbComputedHash != nullptr;
        *pcbComputedHash = kSize;
        if (given) {
            SetLastError(ERROR_MORE_DATA);
            return FALSE;
        }
        SetLastError(0);
        return TRUE;
    }
    unsigned int size = 0;
    if (EVP_Digest(pbEncoded, cbEncoded, pbComputedHash, &size, EVP_sha256(), nullptr) != 1) {
        SetLastError(DWORD(NTE_BAD_ALGID));
        return FALSE;
    }
    *pcbComputedHash = size;
    SetLastError(0);
    return TRUE;
}

BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV_LEGACY, DWORD, DWORD dwSubjectType,
                                       void* pvSubject, DWORD dwIssuerType, void* pvIssuer, DWORD,
                                       void*) {
    if (dwSubjectType != CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT ||
        dwIssuerType != CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT || !pvSubject || !pvIssuer) {
        SetLastError(DWORD(E_INVALIDARG));
        return FALSE;
    }
    X509Ptr subject = Decode(static_cast<PCCERT_CONTEXT>(pvSubject));
    X509Ptr issuer = Decode(static_cast<PCCERT_CONTEXT>(pvIssuer));
    if (!subject || !issuer) {
        SetLastError(DWORD(CRYPT_E_ASN1_BADTAG));
        return FALSE;
    }
    EVP_PKEY* key = X509_get0_pubkey(issuer.get());
    if (!key || X509_verify(subject.get(), key) != 1) {
        SetLastError(DWORD(NTE_BAD_SIGNATURE));
        return FALSE;
    }
    SetLastError(0);
    return TRUE;
}

BOOL CryptStringToBinaryA(const char* pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                          DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags) try {
    if (!pszString || !pcbBinary ||
        (dwFlags != CRYPT_STRING_BASE64HEADER && dwFlags != CRYPT_STRING_BASE64)) {
        SetLastError(DWORD(E_INVALIDARG));
        return FALSE;
    }
    std::string_view text(pszString, cchString ? cchString : std::strlen(pszString));
    size_t start = 0;
    if (dwFlags == CRYPT_STRING_BASE64HEADER) {
        const size_t begin = text.find("-----BEGIN ");
        const size_t headerEnd = begin == text.npos ? text.npos : text.find("-----", begin + 11);
        if (headerEnd == text.npos) {
            SetLastError(DWORD(CRYPT_E_NOT_FOUND));
            return FALSE;
        }
        start = headerEnd + 5;
        const size_t end = text.find("-----END ", start);
        if (end == text.npos) {
            SetLastError(DWORD(CRYPT_E_NOT_FOUND));
            return FALSE;
        }
        if (pdwSkip) *pdwSkip = DWORD(begin);
        text = text.substr(start, end - start);
    } else if (pdwSkip) {
        *pdwSkip = 0;
    }
    std::vector<BYTE> out;
    unsigned bits = 0, value = 0;
    for (char c : text) {
        if (c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
        const int v = Base64Value(c);
        if (v < 0) {
            SetLastError(ERROR_INVALID_DATA);
            return FALSE;
        }
        value = (value << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(BYTE((value >> bits) & 0xFF));
        }
    }
    if (pdwFlags) *pdwFlags = dwFlags;
    if (!pbBinary) {
        *pcbBinary = DWORD(out.size());
        SetLastError(0);
        return TRUE;
    }
    if (*pcbBinary < out.size()) {
        *pcbBinary = DWORD(out.size());
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    std::memcpy(pbBinary, out.data(), out.size());
    *pcbBinary = DWORD(out.size());
    SetLastError(0);
    return TRUE;
} catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
}
