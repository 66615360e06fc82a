// CertificateTrust: pinned fingerprints, CA files, and the facts of a server certificate.
#include <tscamera/certificate_trust.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Collects the digits in a local string and writes *pHex only on success, so a refused text leaves
// the caller's value as it was.
bool ParseCertificatePin(const std::string& text, std::string* pHex) {
    static const char kPrefix[] = "sha256:";
    if (text.size() < 7) return false;
    // Setting bit 0x20 turns ASCII capitals into small letters and leaves digits and ':'
    // unchanged, so "SHA256:" is accepted too.
    for (size_t i = 0; i < 7; ++i)
        if (char(text[i] | 0x20) != kPrefix[i]) return false;
    std::string hex;
    for (size_t i = 7; i < text.size(); ++i) {
        const char c = text[i];
        // hex holds the digits without separators, so an odd size here means a split pair: "a:bc"
        // stops with size 1. Not every pair needs a separator; "abcd:ef" passes this check.
        if (c == ':') {
            // Separators only between pairs.
            if (hex.empty() || hex.size() % 2 != 0 || i + 1 == text.size() || text[i + 1] == ':')
                return false;
            continue;
        }
        if (HexValue(c) < 0) return false;
        // Lowercase, because MatchesPin compares the pin as plain text with the digits
        // CertificateSha256 produces.
        hex += char(c >= 'A' && c <= 'F' ? c + 32 : c);
    }
    if (hex.size() != 64) return false;
    *pHex = hex;
    return true;
}

std::string CertificateSha256(PCCERT_CONTEXT pCert) {
    // The empty result for null or a failed hash can't match in MatchesPin, which requires a
    // non-empty pin.
    if (!pCert) return "";
    BYTE hash[32];
    DWORD size = sizeof hash;
    if (!CryptHashCertificate2(BCRYPT_SHA256_ALGORITHM, 0, nullptr, pCert->pbCertEncoded,
                               pCert->cbCertEncoded, hash, &size) ||
        size != sizeof hash)
        return "";
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    for (BYTE b : hash) {
        text += kHex[b >> 4];
        text += kHex[b & 15];
    }
    return text;
}

bool IsSelfSigned(PCCERT_CONTEXT pCert) {
    if (!pCert || !pCert->pCertInfo) return false;
    CERT_INFO* info = pCert->pCertInfo;
    // The names are compared first, which is cheap, but equal names alone prove nothing; the same
    // certificate is then passed as both subject and issuer to check the signature with its own
    // key.
    return CertCompareCertificateName(X509_ASN_ENCODING, &info->Issuer, &info->Subject) &&
           CryptVerifyCertificateSignatureEx(
               0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
               const_cast<CERT_CONTEXT*>(pCert), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
               const_cast<CERT_CONTEXT*>(pCert), 0, nullptr);
}

CertificateTrust::CertificateTrust() = default;
CertificateTrust::~CertificateTrust() = default;

bool CertificateTrust::SetPin(const std::string& pin) {
    // Cleared before parsing, so a malformed pin leaves none set instead of the previous one.
    m_strPin.clear();
    return pin.empty() || ParseCertificatePin(pin, &m_strPin);
}

// Drops the certificates of the previous file at once; until the next successful Load,
// IssuedByCaFile returns false.
void CertificateTrust::SetCaFile(const TsWString& path) {
    m_strCaFile = path;
    m_bLoaded = false;
    m_caCertificates.clear();
}

bool CertificateTrust::Load() {
    // Having no file counts as success. A failed Load leaves m_bLoaded false and the list empty,
    // so the next call reads the file again from a clean start.
    if (m_bLoaded || m_strCaFile.empty()) return true;
    // A path from wide characters is opened by its wide name on Windows.
    std::ifstream in(std::filesystem::path(m_strCaFile), std::ios::binary);
    if (!in) return false;
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    for (size_t pos = text.find(kBegin); pos != std::string::npos; pos = text.find(kBegin, pos)) {
        const size_t end = text.find(kEnd, pos);
        if (end == std::string::npos) break;
        const std::string block = text.substr(pos, end + kEnd.size() - pos);
        // Moved past this block before decoding, so that each continue below goes on to the next
        // block instead of finding the same one again.
        pos = end + kEnd.size();
        DWORD size = 0;
        // The first call, without a buffer, only asks for the decoded size; the second fills der
        // and sets size to the bytes written.
        if (!CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER,
                                  nullptr, &size, nullptr, nullptr))
            continue;
        std::vector<BYTE> der(size);
        if (!CryptStringToBinaryA(block.c_str(), DWORD(block.size()), CRYPT_STRING_BASE64HEADER,
                                  der.data(), &size, nullptr, nullptr))
            continue;
        if (PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size))
            m_caCertificates.emplace_back(cert);
    }
    // Tried only without a BEGIN marker: a PEM file whose blocks all failed to decode is not
    // reinterpreted as DER.
    if (m_caCertificates.empty() && text.find(kBegin) == std::string::npos && !text.empty()) {
        // One certificate in DER.
        if (PCCERT_CONTEXT cert = CertCreateCertificateContext(
                X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(text.data()), DWORD(text.size())))
            m_caCertificates.emplace_back(cert);
    }
    // One usable certificate is enough; blocks skipped above do not make the load fail.
    m_bLoaded = !m_caCertificates.empty();
    return m_bLoaded;
}

bool CertificateTrust::IssuedByCaFile(PCCERT_CONTEXT pCert) const {
    if (!pCert || !pCert->pCertInfo) return false;
    // Looks one step up only: the direct issuer must itself be in the file. A failed signature
    // moves on to the next entry, so several CA certificates may share a name with different keys.
    for (const auto& ca : m_caCertificates) {
        if (!CertCompareCertificateName(X509_ASN_ENCODING, &pCert->pCertInfo->Issuer,
                                        &ca->pCertInfo->Subject))
            continue;
        if (CryptVerifyCertificateSignatureEx(
                0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
                const_cast<CERT_CONTEXT*>(pCert), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                const_cast<CERT_CONTEXT*>(ca.get()), 0, nullptr))
            return true;
    }
    return false;
}
