// The certificate calls of the CryptoAPI that a WinHTTP client needs to look at the server's
// certificate: certificate contexts, name comparison, hashing and signature checks.
#pragma once

#ifdef _WIN32
#include <tscom/com.h>
// clang-format off
#include <wincrypt.h>
#include <bcrypt.h>
// clang-format on
#else  // _WIN32

#include "tscom/global_memory.h"
#include "tscom/hresult.h"
#include "tscom/kernel.h"
#include "tscom/types.h"

typedef void* HCERTSTORE;
typedef ULONG_PTR HCRYPTPROV_LEGACY;

#define X509_ASN_ENCODING 0x00000001u
#define PKCS_7_ASN_ENCODING 0x00010000u

// The hash algorithm name CryptHashCertificate2 takes (the only one offered here).
#define BCRYPT_SHA256_ALGORITHM u"SHA256"

typedef struct {
    DWORD cbData;
    BYTE* pbData;
} CRYPT_INTEGER_BLOB, CRYPT_DATA_BLOB, CRYPT_OBJID_BLOB, CERT_NAME_BLOB;
typedef CERT_NAME_BLOB* PCERT_NAME_BLOB;

typedef struct {
    DWORD cbData;
    BYTE* pbData;
    DWORD cUnusedBits;
} CRYPT_BIT_BLOB;

typedef struct {
    char* pszObjId;
    CRYPT_OBJID_BLOB Parameters;
} CRYPT_ALGORITHM_IDENTIFIER;

typedef struct {
    CRYPT_ALGORITHM_IDENTIFIER Algorithm;
    CRYPT_BIT_BLOB PublicKey;
} CERT_PUBLIC_KEY_INFO;

typedef struct {
    char* pszObjId;
    BOOL fCritical;
    CRYPT_OBJID_BLOB Value;
} CERT_EXTENSION, *PCERT_EXTENSION;

// Of the decoded fields, this layer fills dwVersion, SerialNumber, Issuer, Subject (DER names),
// NotBefore and NotAfter; the others are empty.
typedef struct {
    DWORD dwVersion;
    CRYPT_INTEGER_BLOB SerialNumber;
    CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
    CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
    CRYPT_BIT_BLOB IssuerUniqueId;
    CRYPT_BIT_BLOB SubjectUniqueId;
    DWORD cExtension;
    PCERT_EXTENSION rgExtension;
} CERT_INFO, *PCERT_INFO;

typedef struct {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;  // the certificate's DER encoding
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;  // always null here
} CERT_CONTEXT;
typedef CERT_CONTEXT* PCERT_CONTEXT;
typedef const CERT_CONTEXT* PCCERT_CONTEXT;

// A new context (reference count 1) over a copy of the DER bytes; null with
// CRYPT_E_ASN1_BADTAG when they are no X.509 certificate, E_INVALIDARG for another encoding.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);
// Counted references: Duplicate adds one, Free drops one (null is fine); the last frees it.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// TRUE when both encoded names are the same bytes.
BOOL CertCompareCertificateName(DWORD dwCertEncodingType, PCERT_NAME_BLOB pCertName1,
                                PCERT_NAME_BLOB pCertName2);

// Hashes the encoded bytes with the named algorithm (BCRYPT_SHA256_ALGORITHM: 32 bytes). A null
// or too small output buffer: *pcbComputedHash becomes the size (FALSE with ERROR_MORE_DATA when
// the buffer was given).
BOOL CryptHashCertificate2(LPCWSTR pwszCNGHashAlgid, DWORD dwFlags, void* pvReserved,
                           const BYTE* pbEncoded, DWORD cbEncoded, BYTE* pbComputedHash,
                           DWORD* pcbComputedHash);

#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB 1
#define CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT 2
#define CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT 2

// Whether the subject certificate (a PCCERT_CONTEXT) carries a valid signature by the issuer
// certificate's key. FALSE with NTE_BAD_SIGNATURE when it does not; only the subject and issuer
// types above are offered.
BOOL CryptVerifyCertificateSignatureEx(HCRYPTPROV_LEGACY hCryptProv, DWORD dwCertEncodingType,
                                       DWORD dwSubjectType, void* pvSubject, DWORD dwIssuerType,
                                       void* pvIssuer, DWORD dwFlags, void* pvExtra);

#define CRYPT_STRING_BASE64HEADER 0x00000000u
#define CRYPT_STRING_BASE64 0x00000001u

// Decodes base64 text: CRYPT_STRING_BASE64HEADER takes the first "-----BEGIN ...-----" block
// (PEM), CRYPT_STRING_BASE64 bare base64. cchString 0: NUL-terminated. A null pbBinary asks for
// the size. *pdwSkip, when given: the characters before the block's header.
BOOL CryptStringToBinaryA(const char* pszString, DWORD cchString, DWORD dwFlags, BYTE* pbBinary,
                          DWORD* pcbBinary, DWORD* pdwSkip, DWORD* pdwFlags);

#define CRYPT_E_ASN1_BADTAG TS_HR(0x8009310B)
#define NTE_BAD_SIGNATURE TS_HR(0x80090006)
#define NTE_BAD_ALGID TS_HR(0x80090008)
#define CRYPT_E_NOT_FOUND TS_HR(0x80092004)

#endif  // _WIN32
