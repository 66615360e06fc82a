// ProbeReport: what tsprobe found of a camera, as words, exit statuses and JSON.
#include "probe_report.h"

#include "command_line.h"
#include "tessaro/mjpg_filter.h"
#include "tscom/strings.h"

namespace probe {

// Translates the state of a camera reader into a Report of words, exit status and JSON. Explain
// handles a failure from the most specific evidence to the least: the HTTP status, then the
// certificate, then error codes with a fixed meaning, and last the step that failed.
// NoteCertificate and NoteLogin copy TLS and login facts from the same reader, and ReportJson
// reads nothing but the Report, so it belongs after them. The table below is plain text and has to
// be kept in step by hand with the statuses assigned further down.
const char kExitStatuses[] =
    "  0   the frames asked for were read (--find: a camera stream was found)\n"
    "  1   another failure\n"
    "  2   bad usage\n"
    "  3   the URL is not a usable camera URL\n"
    "  6   the host name was not found\n"
    "  7   cannot connect (refused, unreachable)\n"
    "  8   not a camera stream (no HTTP, no multipart boundary, a compressed body; --find: no\n"
    "      stream at any of the paths tried)\n"
    "  22  the camera answered with an HTTP error (404 and the like)\n"
    "  23  cannot write a --save or --status file\n"
    "  28  timed out (--find: the time limit ended the search)\n"
    "  35  the TLS handshake failed\n"
    "  56  the stream broke before the frames asked for\n"
    "  60  the camera's certificate is not trusted (expired, another host's, self-signed, unknown\n"
    "      issuer, not the pinned one)\n"
    "  67  the camera refused the credentials (HTTP 401 or 403)\n"
    "  77  the --cacert file cannot be read or holds no certificate";

namespace {

const char* ReasonPhrase(int status) {
    switch (status) {
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        // Explain tests for this empty string to avoid a trailing space after the number.
        default:
            return "";
    }
}

// The causes of a refused certificate beyond the one the code names, as words.
std::string OtherCauses(DWORD code, DWORD flags) {
    struct Cause {
        DWORD flag, code;
        const char* words;
    };
    static const Cause kCauses[] = {
        {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, ERROR_WINHTTP_SECURE_INVALID_CA,
         "unknown issuer"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, ERROR_WINHTTP_SECURE_CERT_DATE_INVALID,
         "expired or not yet valid"},
        {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, ERROR_WINHTTP_SECURE_CERT_CN_INVALID,
         "for another host"},
    };
    std::string more;
    for (const Cause& c : kCauses) {
        // Skips causes that were not flagged and the one the main sentence already names.
        if (!(flags & c.flag) || c.code == code) continue;
        // Self-signed already implies an unknown issuer, so naming both would repeat it. A
        // self-signed certificate flagged for issuer and date yields ", also expired or not yet
        // valid".
        if (c.code == ERROR_WINHTTP_SECURE_INVALID_CA && code == READER_ERR_CERT_SELF_SIGNED)
            continue;
        more += std::string(more.empty() ? "" : ", ") + c.words;
    }
    return more.empty() ? "" : ", also " + more;
}

// A refused or unusable certificate: its text and exit status. False for other failures.
bool ExplainCertificate(const MjpgReader& reader, Report* report) {
    const DWORD code = reader.GetErrorCode();
    const char* what = nullptr;
    // Stays empty where the text offers no remedy; the hint goes at the very end of the sentence,
    // after the other causes.
    const char* hint = "";
    switch (code) {
        case READER_ERR_CERT_SELF_SIGNED:
            what = "is self-signed and not trusted";
            hint = ": pin it to trust exactly this certificate (below)";
            break;
        case ERROR_WINHTTP_SECURE_INVALID_CA:
            what = "is issued by an authority that is not trusted";
            hint = ": --cacert FILE names a private CA, or pin the certificate (below)";
            break;
        case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
            what = "has expired or is not yet valid";
            break;
        case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
            what = "is for another host name than the URL's";
            break;
        case READER_ERR_CERT_NOT_PINNED:
            what = "is not the pinned one (--pin)";
            break;
        // These codes share one wording, and the reader's own text in the parentheses is left to
        // tell them apart.
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_FAILURE:
            what = "was refused";
            break;
        // This case and the handshake failure return early because the shared sentence below
        // speaks of the camera's certificate, which is not what failed here.
        case READER_ERR_CA_FILE:
            report->text = "The CA file (--cacert) cannot be read or holds no certificate";
            report->exitStatus = kExitCaFile;
            return true;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            report->text = "The TLS handshake with the camera failed";
            report->exitStatus = kExitTlsHandshake;
            return true;
        // The report is untouched at this point, so Explain can go on with its other cases.
        default:
            return false;
    }
    report->text = std::string("The camera's certificate ") + what + " (" +
                   TsUtf16ToUtf8(MjpgReaderErrorText(code)) + ")" +
                   OtherCauses(code, reader.GetCertificateFailureFlags()) + hint;
    report->exitStatus = kExitCertificateRefused;
    return true;
}

}  // namespace

// The reader's own table reads ERROR_WINHTTP_LOGIN_FAILURE
// ("Login failed") for 401 and 403 and READER_ERR_STATUS_NOT_OK ("HTTP Request not found") for
// every other status but 200, and gives no text for code 0; the HTTP status and the step say
// more.
void Explain(Step step, const MjpgReader& reader, bool noCredentials, Report* report) {
    const DWORD code = reader.GetErrorCode();
    report->failed = true;
    report->code = code;
    // The reader's text is the default; the branches below replace it where they can say more, and
    // otherwise set just the exit status.
    report->text = TsUtf16ToUtf8(MjpgReaderErrorText(code));
    const int status = int(reader.GetStatusCode());
    // A login failure without an HTTP status has no status line to quote, so it falls through to
    // the later cases and keeps the reader's text.
    if (code == READER_ERR_STATUS_NOT_OK || (code == ERROR_WINHTTP_LOGIN_FAILURE && status)) {
        report->httpStatus = status;
        // Gives "HTTP 404 Not Found" for a known status and plain "HTTP 418" for one without a
        // phrase.
        const std::string line =
            "HTTP " + std::to_string(status) +
            (ReasonPhrase(status)[0] ? std::string(" ") + ReasonPhrase(status) : "");
        // Must come before the general 401 case, which would blame a user name and password that
        // were never given. A 403 without credentials still takes the general wording.
        if (status == 401 && noCredentials) {
            report->text =
                "Authentication needed: the camera asks for a user name and password (--user "
                "with --password-env, or user:password@ in the URL) (" +
                line + ")";
            report->exitStatus = kExitLoginRefused;
        } else if (status == 401 || status == 403) {
            report->text = "Authentication failed: the camera refused the user name or password (" +
                           line + ")";
            report->exitStatus = kExitLoginRefused;
        } else if (status == 404) {
            report->text = "Stream path not found (" + line + ")";
            report->exitStatus = kExitHttpError;
        } else {
            report->text = "The camera answered " + line + " instead of 200 OK";
            report->exitStatus = kExitHttpError;
        }
        return;
    }
    // Comes before the step is looked at, so a refused certificate is reported as such wherever it
    // surfaced.
    if (ExplainCertificate(reader, report)) return;
    // These codes decide the exit status whatever the step was: a timeout while reading a frame
    // ends as timed out, not as a broken stream.
    switch (code) {
        case ERROR_WINHTTP_INVALID_URL:
            report->exitStatus = kExitBadUrl;
            return;
        case ERROR_WINHTTP_NAME_NOT_RESOLVED:
            report->exitStatus = kExitNotResolved;
            return;
        case ERROR_WINHTTP_CANNOT_CONNECT:
            report->exitStatus = kExitCannotConnect;
            return;
        case ERROR_WINHTTP_TIMEOUT:
            report->exitStatus = kExitTimedOut;
            return;
        case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
        case READER_ERR_HEADER_VALUE:
        case READER_ERR_NO_STATUS_CODE:
        case READER_ERR_NO_REASON:
        case READER_ERR_NO_HTTP:
        case READER_ERR_HEADER_QUERY:
        case READER_ERR_ENCODED_BODY:
            report->exitStatus = kExitNotAStream;
            return;
        default:
            break;
    }
    // Reached when no code above matched, so the step that failed is the best remaining evidence.
    if (step == Step::kBoundary) {
        report->text = "Not a camera stream: the Content-Type names no multipart boundary ('" +
                       TsUtf16ToUtf8(reader.GetContentType()) + "')";
        report->exitStatus = kExitNotAStream;
    } else if (step == Step::kHeaders && code == 0) {
        report->text = "The camera's status line has no status code";
        report->exitStatus = kExitNotAStream;
    } else if (step == Step::kFrame) {
        // Code 0 has no text in the reader's table, so without this line the report would fail
        // with no explanation.
        if (report->text.empty()) report->text = "The stream ended before the next frame";
        report->exitStatus = kExitStreamBroke;
    } else {
        // A connection error at an earlier step counts as not connecting; the same error while
        // reading frames was already taken as a broken stream above.
        report->exitStatus =
            code == ERROR_WINHTTP_CONNECTION_ERROR ? kExitCannotConnect : tstool::kExitFailure;
    }
}

void NoteCertificate(const MjpgReader& reader, Report* report) {
    const MjpgReader::TlsFacts& tls = reader.GetTlsFacts();
    // The prefix is part of the value, so the pin option built from it reads "--pin sha256:"
    // followed by the fingerprint.
    report->sha256 = tls.strSha256.empty() ? "" : "sha256:" + TsUtf16ToUtf8(tls.strSha256);
    switch (tls.nVerification) {
        case TS_CAMERA_TLS_VERIFIED:
            report->verification = "verified";
            break;
        case TS_CAMERA_TLS_PINNED:
            report->verification = "pinned";
            break;
        case TS_CAMERA_TLS_REFUSED:
            report->verification = "refused";
            break;
        default:
            // An empty verification makes ReportJson write null for the whole certificate entry.
            report->verification.clear();
            break;
    }
    // Pinning helps where the certificate itself is refused, not where it is not the one pinned.
    const DWORD code = reader.GetErrorCode();
    // Cleared first so that a Report used again does not keep an earlier suggestion. The option is
    // set for a refused certificate whose fingerprint is known.
    report->pinOption.clear();
    if (tls.nVerification == TS_CAMERA_TLS_REFUSED && !report->sha256.empty() &&
        code != READER_ERR_CERT_NOT_PINNED)
        report->pinOption = "--pin " + report->sha256;
}

// Returns false without touching the report when the reader used no login scheme, so the login
// fields keep what they held.
bool NoteLogin(const MjpgReader& reader, Report* report) {
    const DWORD scheme = reader.GetAuthScheme();
    if (scheme == 0) return false;
    // Any nonzero scheme other than Digest is reported as basic; a further scheme would need its
    // own case here.
    report->loginScheme = scheme == WINHTTP_AUTH_SCHEME_DIGEST ? "digest" : "basic";
    report->loginAlgorithm = TsUtf16ToUtf8(reader.GetAuthAlgorithm());
    return true;
}

// The same top-level keys are written for success and failure, with null for what does not apply,
// so a consumer can read them without testing for their presence.
nlohmann::json ReportJson(const Report& r) {
    nlohmann::json j;
    j["url"] = r.url;
    j["http_status"] = r.httpStatus;
    j["boundary"] = r.boundary;
    j["login"] = r.loginScheme.empty()
                     ? nlohmann::json(nullptr)
                     : nlohmann::json{{"scheme", r.loginScheme}, {"algorithm", r.loginAlgorithm}};
    j["frames"] = r.frames;
    // Depends on the failed flag rather than the code, because a failure can carry code 0.
    j["error"] = r.failed ? nlohmann::json{{"code", r.code}, {"text", r.text}} : nullptr;
    // A default-constructed json value is null, which separates "not known" from an empty text.
    auto textOrNull = [](const std::string& text) {
        return text.empty() ? nlohmann::json() : nlohmann::json(text);
    };
    if (r.verification.empty())
        j["certificate"] = nullptr;
    else
        j["certificate"] = {{"sha256", textOrNull(r.sha256)},
                            {"verification", r.verification},
                            {"pin_option", textOrNull(r.pinOption)}};
    j["exit_status"] = r.exitStatus;
    return j;
}

}  // namespace probe
