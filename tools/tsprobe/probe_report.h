// ProbeReport: what tsprobe found of a camera, in the words and exit statuses it prints them
// with, and as JSON; shared by the one-camera probe and the stream search (--find).
#pragma once

#include <tscamera/mjpg_reader.h>

#include <nlohmann/json.hpp>
#include <string>

namespace probe {

// Exit statuses by cause; the numbers follow curl's where curl has the same cause.
constexpr int kExitBadUrl = 3;
constexpr int kExitNotResolved = 6;
constexpr int kExitCannotConnect = 7;
constexpr int kExitNotAStream = 8;
constexpr int kExitHttpError = 22;
constexpr int kExitWriteFailed = 23;
constexpr int kExitTimedOut = 28;
constexpr int kExitStreamBroke = 56;
constexpr int kExitLoginRefused = 67;
constexpr int kExitTlsHandshake = 35;
constexpr int kExitCertificateRefused = 60;
constexpr int kExitCaFile = 77;

// The exit statuses as --help lists them.
extern const char kExitStatuses[];

// The reader's steps, in the camera worker's order.
enum class Step { kConnect, kHeaders, kBoundary, kFrame };

// What the run found, printed as lines as it goes and as one JSON object at the end.
struct Report {
    std::string url;
    int httpStatus = 0;
    std::string loginScheme;  // "basic", "digest" or "" (none sent)
    std::string loginAlgorithm;
    std::string boundary;
    long frames = 0;
    bool failed = false;
    DWORD code = 0;
    std::string text;
    int exitStatus = 0;
    // https: the server certificate's fingerprint ("sha256:HEX"), how it was taken
    // ("verified", "pinned", "refused"; "" for plain http) and the option that would pin it.
    std::string sha256;
    std::string verification;
    std::string pinOption;
};

// The failure's meaning and exit status into *report (failed, code, text, exitStatus and the HTTP
// status of a refusal). noCredentials: neither a user name nor a password was given, so a 401
// asks for them rather than refusing them.
void Explain(Step step, const MjpgReader& reader, bool noCredentials, Report* report);
// The https facts of the reader's last connection into *report: fingerprint, verification and,
// for a refused certificate that a pin would accept, the option that pins it.
void NoteCertificate(const MjpgReader& reader, Report* report);
// The login the reader's last request used into *report; false when none went out.
bool NoteLogin(const MjpgReader& reader, Report* report);
// The report as one JSON object: url, http_status, boundary, login, frames, error, certificate,
// exit_status.
nlohmann::json ReportJson(const Report& report);

}  // namespace probe
