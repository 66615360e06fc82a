// Certificates for TLS tests, made by openssl at run time in the test's own folder.
#pragma once

#include <string>

#include "temp_dir.h"

namespace tstest {

struct TestCertificate {
    std::string cert;  // PEM
    std::string key;   // PEM, unencrypted
};

// How a test certificate is made. san: the subjectAltName ("IP:127.0.0.1", "DNS:cam.test").
struct CertificateSpec {
    std::string name{};  // file names in the folder: NAME.pem, NAME.key
    std::string san = "IP:127.0.0.1";
    bool expired = false;                     // valid until yesterday
    const TestCertificate* issuer = nullptr;  // null: self-signed
    bool ca = false;                          // a certificate authority (self-signed)
};

// False when openssl failed (its output goes to the test log).
bool MakeCertificate(const TempDir& dir, const CertificateSpec& spec, TestCertificate* out);

// "sha256:" and the lower-case hex SHA-256 of the certificate's DER, as openssl computes it;
// "" when openssl cannot read the file.
std::string CertificateFingerprint(const std::string& certPem);

}  // namespace tstest
