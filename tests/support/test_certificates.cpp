// Certificates for TLS tests, made by openssl at run time in the test's own folder.
#include "test_certificates.h"

#include <cctype>
#include <cstdio>
#include <vector>

#include "child_process.h"

namespace tstest {
namespace {

// True only for exit status 0. The program's output is kept and printed only on failure, so a
// passing test's log stays short.
bool Run(const std::vector<std::string>& argv) {
    std::string out;
    const int status = RunProgram(argv, 30000, &out);
    if (status != 0) std::fprintf(stderr, "openssl failed (%d): %s\n", status, out.c_str());
    return status == 0;
}

}  // namespace

// Both paths are set before openssl runs, so after a false return they may name files that do not
// exist. All files take their names from spec.name, so a second certificate with the same name in
// one folder overwrites the first.
bool MakeCertificate(const TempDir& dir, const CertificateSpec& spec, TestCertificate* out) {
    out->cert = dir.File(spec.name + ".pem");
    out->key = dir.File(spec.name + ".key");
    const std::string subject = "/CN=" + spec.name;
    const std::vector<std::string> newKey = {
        "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", out->key};
    // This branch returns before san, expired and issuer are read, so they have no effect on an
    // authority.
    if (spec.ca) {
        std::vector<std::string> argv = {"openssl", "req", "-x509"};
        argv.insert(argv.end(), newKey.begin(), newKey.end());
        argv.insert(argv.end(), {"-out", out->cert, "-days", "2", "-subj", subject, "-addext",
                                 "basicConstraints=critical,CA:TRUE", "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign"});
        return Run(argv);
    }
    // A request, then the certificate signed by the issuer (or by its own key), so that an
    // expired one can be made too: -days -1 ends its validity a day before it begins.
    const std::string request = dir.File(spec.name + ".csr");
    const std::string extensions = dir.File(spec.name + ".ext");
    // The extensions go in through a file because openssl x509 -req takes them from -extfile; the
    // request made below carries none.
    if (!WriteFile(extensions, "subjectAltName=" + spec.san + "\nbasicConstraints=CA:FALSE\n"))
        return false;
    std::vector<std::string> req = {"openssl", "req", "-new"};
    req.insert(req.end(), newKey.begin(), newKey.end());
    req.insert(req.end(), {"-out", request, "-subj", subject});
    if (!Run(req)) return false;
    std::vector<std::string> sign = {"openssl",  "x509",    "-req",
                                     "-in",      request,   "-out",
                                     out->cert,  "-days",   spec.expired ? "-1" : "2",
                                     "-extfile", extensions};
    // The issuer's files are read here, so it must have been made by an earlier call.
    // -CAcreateserial makes the authority's serial number file when there is none yet.
    if (spec.issuer)
        sign.insert(sign.end(),
                    {"-CA", spec.issuer->cert, "-CAkey", spec.issuer->key, "-CAcreateserial"});
    else
        sign.insert(sign.end(), {"-signkey", out->key});
    return Run(sign);
}

// openssl prints a label, '=' and colon-separated upper-case pairs. Only the hex digits after '='
// are kept, so "=AB:0C" would give "ab0c". 32 bytes must leave 64 digits; another count gives "".
std::string CertificateFingerprint(const std::string& certPem) {
    std::string out;
    if (RunProgram({"openssl", "x509", "-in", certPem, "-noout", "-fingerprint", "-sha256"}, 30000,
                   &out) != 0)
        return "";
    const size_t eq = out.find('=');
    if (eq == std::string::npos) return "";
    std::string hex;
    for (char c : out.substr(eq + 1))
        if (std::isxdigit(static_cast<unsigned char>(c)))
            hex += char(std::tolower(static_cast<unsigned char>(c)));
    return hex.size() == 64 ? "sha256:" + hex : "";
}

}  // namespace tstest
