// CertificateTrust: what makes an https camera's certificate acceptable beyond the platform's own
// verification (a pinned SHA-256 fingerprint, a file of CA certificates), and the facts of a
// server certificate.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tscom/strings.h"
#include "tscrypt32/wincrypt.h"

// "sha256:" then the 64 hex digits of a SHA-256 (any case; pairs may be separated by ':', as
// openssl prints a fingerprint) into the 64 lowercase digits. False when text is not that.
bool ParseCertificatePin(const std::string& text, std::string* pHex);

// The 64 lowercase hex digits of the SHA-256 of the certificate's DER bytes ("" on failure).
std::string CertificateSha256(PCCERT_CONTEXT pCert);

// Issuer and subject are the same name and the certificate's own key signs it.
bool IsSelfSigned(PCCERT_CONTEXT pCert);

// Thread: one thread at a time (the reader's).
class CertificateTrust {
  public:
    CertificateTrust();
    ~CertificateTrust();
    CertificateTrust(const CertificateTrust&) = delete;
    CertificateTrust& operator=(const CertificateTrust&) = delete;

    // pin: as ParseCertificatePin takes it, or "" for none. False (and no pin) when malformed.
    bool SetPin(const std::string& pin);
    // A file of PEM (or one DER) CA certificates; read at the next Load. "" for none.
    void SetCaFile(const TsWString& path);
    // Reads the CA file once; false when it cannot be read or holds no certificate.
    bool Load();

    bool HasPin() const { return !m_strPin.empty(); }
    bool HasCaFile() const { return !m_strCaFile.empty(); }
    const std::string& Pin() const { return m_strPin; }
    bool MatchesPin(const std::string& sha256) const { return HasPin() && sha256 == m_strPin; }
    // Whether one of the CA file's certificates signed this one.
    bool IssuedByCaFile(PCCERT_CONTEXT pCert) const;

  private:
    struct ContextDeleter {
        void operator()(const CERT_CONTEXT* p) const { CertFreeCertificateContext(p); }
    };
    std::string m_strPin;  // 64 lowercase hex digits, or ""
    TsWString m_strCaFile;
    bool m_bLoaded = false;
    std::vector<std::unique_ptr<const CERT_CONTEXT, ContextDeleter>> m_caCertificates;
};
