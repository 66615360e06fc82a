// tsprobe: connects to a camera with the camera filter's reader and reports each step, one line
// each, so a camera owner can see why a camera does or does not stream.
//
// Prints "connecting url=<URL tried, without credentials>", "connected status=<code>
// boundary=<marker>", then "frame <n> bytes=<length> size=<w>x<h>" per frame (size=undecodable
// when the imaging layer cannot decode it), and on the first failure "error code=<code>
// [status=<HTTP status>] text="<what happened>"" (no reconnect: after a refused login the camera
// is not asked again). With --status the picture the camera worker would deliver at the end of
// the run (the last frame, or the status picture of the failure) is written upright as a PNG,
// made by the worker's own code. The password is taken from the environment variable named by
// --password-env or from the URL's user:password@, never printed. The exit status tells the
// cause, in the manner of curl.
#include <tscamera/mjpg_reader.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "camera_url.h"
#include "command_line.h"
#include "output_file.h"
#include "probe_picture.h"
#include "process_hardening.h"
#include "tessaro/mjpg_filter.h"
#include "tscom/strings.h"

namespace {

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

const char kExitStatuses[] =
    "  0   the frames asked for were read\n"
    "  1   another failure\n"
    "  2   bad usage\n"
    "  3   the URL is not a usable camera URL\n"
    "  6   the host name was not found\n"
    "  7   cannot connect (refused, unreachable)\n"
    "  8   not a camera stream (no HTTP, no multipart boundary, a compressed body)\n"
    "  22  the camera answered with an HTTP error (404 and the like)\n"
    "  23  cannot write a --save or --status file\n"
    "  28  timed out\n"
    "  35  the TLS handshake failed\n"
    "  56  the stream broke before the frames asked for\n"
    "  60  the camera's certificate is not trusted (expired, another host's, self-signed, unknown\n"
    "      issuer, not the pinned one)\n"
    "  67  the camera refused the credentials (HTTP 401 or 403)\n"
    "  77  the --cacert file cannot be read or holds no certificate";

enum class Step { kConnect, kHeaders, kBoundary, kFrame };

struct Options {
    std::string url;
    std::string user;
    bool hasUser = false;
    std::string passwordEnv;
    std::string pin;         // sha256:HEX
    std::string caFile;      // PEM
    std::string streamPath;  // appended to a URL ending in '/'; "" none
    long frames = 10;
    std::string saveDir;
    std::string statusPng;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
};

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
        if (!(flags & c.flag) || c.code == code) continue;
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
        case ERROR_WINHTTP_SECURE_CERT_REVOKED:
        case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
        case ERROR_WINHTTP_SECURE_INVALID_CERT:
        case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
        case ERROR_WINHTTP_SECURE_FAILURE:
            what = "was refused";
            break;
        case READER_ERR_CA_FILE:
            report->text = "The CA file (--cacert) cannot be read or holds no certificate";
            report->exitStatus = kExitCaFile;
            return true;
        case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
            report->text = "The TLS handshake with the camera failed";
            report->exitStatus = kExitTlsHandshake;
            return true;
        default:
            return false;
    }
    report->text = std::string("The camera's certificate ") + what + " (" +
                   TsUtf16ToUtf8(MjpgReaderErrorText(code)) + ")" +
                   OtherCauses(code, reader.GetCertificateFailureFlags()) + hint;
    report->exitStatus = kExitCertificateRefused;
    return true;
}

// The failure's meaning and exit status. The reader's own table reads ERROR_WINHTTP_LOGIN_FAILURE
// ("Login failed") for 401 and 403 and READER_ERR_STATUS_NOT_OK ("HTTP Request not found") for
// every other status but 200, and gives no text for code 0; the HTTP status and the step say
// more. noCredentials: neither a user name nor a password was given, so a 401 asks for them
// rather than refusing them.
void Explain(Step step, const MjpgReader& reader, bool noCredentials, Report* report) {
    const DWORD code = reader.GetErrorCode();
    report->failed = true;
    report->code = code;
    report->text = TsUtf16ToUtf8(MjpgReaderErrorText(code));
    const int status = int(reader.GetStatusCode());
    if (code == READER_ERR_STATUS_NOT_OK || (code == ERROR_WINHTTP_LOGIN_FAILURE && status)) {
        report->httpStatus = status;
        const std::string line =
            "HTTP " + std::to_string(status) +
            (ReasonPhrase(status)[0] ? std::string(" ") + ReasonPhrase(status) : "");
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
    if (ExplainCertificate(reader, report)) return;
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
    if (step == Step::kBoundary) {
        report->text = "Not a camera stream: the Content-Type names no multipart boundary ('" +
                       TsUtf16ToUtf8(reader.GetContentType()) + "')";
        report->exitStatus = kExitNotAStream;
    } else if (step == Step::kHeaders && code == 0) {
        report->text = "The camera's status line has no status code";
        report->exitStatus = kExitNotAStream;
    } else if (step == Step::kFrame) {
        if (report->text.empty()) report->text = "The stream ended before the next frame";
        report->exitStatus = kExitStreamBroke;
    } else {
        report->exitStatus =
            code == ERROR_WINHTTP_CONNECTION_ERROR ? kExitCannotConnect : tstool::kExitFailure;
    }
}

// The line for one frame, with the picture size the imaging layer decodes.
std::string FrameLine(long n, const BYTE* image, DWORD length) {
    return "frame " + std::to_string(n) + " bytes=" + std::to_string(length) +
           ProbePicture::SizeField(image, length);
}

bool Save(const std::string& dir, long n, const BYTE* image, DWORD length) {
    char name[32];
    std::snprintf(name, sizeof name, "/frame_%04ld.jpg", n);
    const std::string path = dir + name;
    // Never through a link someone placed at the predictable name.
    std::string error;
    const int fd = tstool::OpenOutputFile(path, &error);
    std::unique_ptr<FILE, int (*)(FILE*)> file(fd >= 0 ? fdopen(fd, "wb") : nullptr, &std::fclose);
    if (fd >= 0 && !file) close(fd);
    bool ok = file && std::fwrite(image, 1, length, file.get()) == length;
    if (file && std::fclose(file.release()) != 0) ok = false;
    if (!ok) {
        if (error.empty()) error = std::strerror(errno);
        std::fprintf(stderr, "tsprobe: cannot write %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

void TraceToStderr(const char* text, void*) {
    std::fputs(text, stderr);
}

class Probe {
  public:
    explicit Probe(const Options& options) : options_(options) {}
    int Run(const tstool::CameraUrl& url, const std::string& user, const std::string& password);
    const Report& Result() const { return report_; }

  private:
    void Line(const std::string& text) {
        if (options_.quiet || options_.json) return;
        std::printf("%s\n", text.c_str());
        std::fflush(stdout);
    }
    int Fail(Step step, const MjpgReader& reader, LONG state);
    void NoteCertificate(const MjpgReader& reader);
    // The login the request used: a "login" line and the report's fields.
    void NoteLogin(const MjpgReader& reader);
    bool noCredentials_ = false;
    int Finish(int status);

    const Options& options_;
    Report report_;
    ProbePicture picture_;
};

int Probe::Fail(Step step, const MjpgReader& reader, LONG state) {
    picture_.Failure(state, reader.GetErrorCode());
    Explain(step, reader, noCredentials_, &report_);
    if (!options_.json) {
        std::printf("error code=%u%s text=\"%s\"\n", unsigned(report_.code),
                    report_.httpStatus && report_.httpStatus != 200
                        ? (" status=" + std::to_string(report_.httpStatus)).c_str()
                        : "",
                    report_.text.c_str());
        std::fflush(stdout);
    }
    NoteCertificate(reader);
    if (!report_.pinOption.empty()) {
        // As ssh does on first contact: what the camera showed, and how to trust exactly that.
        Line("certificate " + report_.sha256);
        Line("to trust exactly this certificate: tsprobe " + report_.pinOption + " '" +
             report_.url + "'");
    }
    return Finish(report_.exitStatus);
}

void Probe::NoteCertificate(const MjpgReader& reader) {
    const MjpgReader::TlsFacts& tls = reader.GetTlsFacts();
    report_.sha256 = tls.strSha256.empty() ? "" : "sha256:" + TsUtf16ToUtf8(tls.strSha256);
    switch (tls.nVerification) {
        case TS_CAMERA_TLS_VERIFIED:
            report_.verification = "verified";
            break;
        case TS_CAMERA_TLS_PINNED:
            report_.verification = "pinned";
            break;
        case TS_CAMERA_TLS_REFUSED:
            report_.verification = "refused";
            break;
        default:
            report_.verification.clear();
            break;
    }
    // Pinning helps where the certificate itself is refused, not where it is not the one pinned.
    const DWORD code = reader.GetErrorCode();
    if (tls.nVerification == TS_CAMERA_TLS_REFUSED && !report_.sha256.empty() &&
        code != READER_ERR_CERT_NOT_PINNED)
        report_.pinOption = "--pin " + report_.sha256;
}

// Writes the --status picture; status unchanged, or 23 when the file cannot be written.
int Probe::Finish(int status) {
    if (!options_.statusPng.empty()) {
        std::string error;
        if (!picture_.WritePng(options_.statusPng, &error)) {
            std::fprintf(stderr, "tsprobe: cannot write %s: %s\n", options_.statusPng.c_str(),
                         error.c_str());
            status = kExitWriteFailed;
        }
    }
    report_.exitStatus = status;
    return status;
}

void Probe::NoteLogin(const MjpgReader& reader) {
    const DWORD scheme = reader.GetAuthScheme();
    if (scheme == 0) return;
    report_.loginScheme = scheme == WINHTTP_AUTH_SCHEME_DIGEST ? "digest" : "basic";
    report_.loginAlgorithm = TsUtf16ToUtf8(reader.GetAuthAlgorithm());
    Line("login scheme=" + report_.loginScheme +
         (report_.loginAlgorithm.empty() ? "" : " algorithm=" + report_.loginAlgorithm));
}

int Probe::Run(const tstool::CameraUrl& url, const std::string& user, const std::string& password) {
    report_.url = url.shown;
    Line("connecting url=" + url.shown);
    // The reader is set up exactly as the camera worker sets it up.
    MjpgReader reader;
    reader.SetBaseUrl(TsUtf8ToUtf16(url.baseUrl).c_str());
    std::u16string wideUser = TsUtf8ToUtf16(user), widePassword = TsUtf8ToUtf16(password);
    reader.SetCredentials(wideUser.c_str(), widePassword.c_str());
    noCredentials_ = user.empty() && password.empty();
    std::fill(widePassword.begin(), widePassword.end(), u'\0');
    reader.SetStreamPath(TsUtf8ToUtf16(url.streamPath).c_str());
    reader.SetPinnedCertificate(options_.pin);  // checked when parsed
    reader.SetCaFile(TsUtf8ToUtf16(options_.caFile).c_str());

    // The steps in the worker's order; the state is the worker's for a failure of each.
    if (!reader.Connect()) return Fail(Step::kConnect, reader, 1);
    NoteLogin(reader);
    if (!reader.ParseHeaders()) return Fail(Step::kHeaders, reader, 2);
    report_.httpStatus = int(reader.GetStatusCode());
    if (!reader.FindBoundary()) return Fail(Step::kBoundary, reader, 3);
    reader.ClearAfterMarker();
    report_.boundary = reader.GetMarker();
    NoteCertificate(reader);
    if (!report_.verification.empty())
        Line("certificate " + report_.sha256 + " " + report_.verification);
    Line("connected status=" + std::to_string(report_.httpStatus) +
         " boundary=" + report_.boundary);

    for (long n = 1; n <= options_.frames; ++n) {
        DWORD length = 0;
        std::unique_ptr<BYTE[]> image(reader.ReadNextFrame(&length));
        if (!image || length == 0)  // an empty image fails, as in the worker
            return Fail(Step::kFrame, reader, 4);
        report_.frames = n;
        Line(FrameLine(n, image.get(), length));
        if (!options_.statusPng.empty()) picture_.Frame(image.get(), length, reader.GetErrorCode());
        if (!options_.saveDir.empty() && !Save(options_.saveDir, n, image.get(), length))
            return Finish(kExitWriteFailed);
    }
    return Finish(tstool::kExitOk);
}

void PrintJson(const Report& r) {
    nlohmann::json j;
    j["url"] = r.url;
    j["http_status"] = r.httpStatus;
    j["boundary"] = r.boundary;
    j["login"] = r.loginScheme.empty()
                     ? nlohmann::json(nullptr)
                     : nlohmann::json{{"scheme", r.loginScheme}, {"algorithm", r.loginAlgorithm}};
    j["frames"] = r.frames;
    j["error"] = r.failed ? nlohmann::json{{"code", r.code}, {"text", r.text}} : nullptr;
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
    std::printf("%s\n", j.dump().c_str());
}

}  // namespace

int main(int argc, char** argv) {
    tstool::DisableCoreDumps();
    Options options;
    CLI::App app{
        "Connects to an MJPEG camera as the Tessaro camera filter does and reports "
        "each step. The URL is requested as it stands, '/' included; --stream-path "
        "is appended to a URL ending in '/'. Credentials come from --user/--password-env, "
        "else from the URL's user:password@.",
        "tsprobe"};
    tstool::SetUpCommandLine(app, kExitStatuses);
    app.add_option("URL", options.url, "camera URL, e.g. http://127.0.0.1:8080/video.cgi")
        ->required();
    app.add_option("--user", options.user,
                   "user name (Basic with the first request; a Digest challenge is answered)");
    app.add_option("--password-env", options.passwordEnv,
                   "name of the environment variable holding the password (never the password "
                   "itself)");
    app.add_option("--pin", options.pin,
                   "trust exactly the https camera's certificate with this SHA-256 fingerprint "
                   "(sha256:HEX, as printed for a certificate that is not trusted), whatever its "
                   "issuer, names and dates")
        ->check([](const std::string& text) {
            std::string hex;
            return ParseCertificatePin(text, &hex)
                       ? std::string()
                       : std::string(
                             "not a pin: sha256: and 64 hex digits (pairs may be "
                             "separated by ':')");
        });
    app.add_option("--cacert", options.caFile,
                   "PEM file of the CA certificates that issue the https camera's certificate, "
                   "in place of the system's")
        ->check(CLI::ExistingFile);
    app.add_option("--stream-path", options.streamPath,
                   "stream path appended to a URL that ends in '/' (a URL with a path or query "
                   "of its own is requested as it stands)");
    app.add_option("--frames", options.frames, "frames to read")->check(CLI::Range(1L, 1000000L));
    app.add_option("--save", options.saveDir,
                   "folder to keep the images in (frame_NNNN.jpg); made when it is missing");
    app.add_option("--status", options.statusPng,
                   "PNG file for the picture the camera filter would deliver");
    app.add_flag("-q,--quiet", options.quiet, "print only the error line");
    app.add_flag("-v,--verbose", options.verbose, "also print the toolkit's trace lines on stderr");
    app.add_flag("--json", options.json,
                 "print one JSON object at the end instead of the lines: url, http_status, "
                 "boundary, login {scheme, algorithm} or null, frames, error {code, text} or "
                 "null, certificate {sha256, verification, pin_option} or null (plain http), "
                 "exit_status");
    if (const int status = tstool::ParseCommandLine(app, argc, argv); status >= 0) return status;
    if (!options.saveDir.empty()) {
        // The folder is made before anything is asked of the camera, as wget -P and curl
        // --create-dirs do; one that cannot be made is a write failure.
        std::error_code ec;
        std::filesystem::create_directories(options.saveDir, ec);
        if (ec || !std::filesystem::is_directory(options.saveDir)) {
            std::fprintf(stderr, "tsprobe: cannot make the folder %s: %s\n",
                         options.saveDir.c_str(),
                         ec ? ec.message().c_str() : "a file of that name is in the way");
            return kExitWriteFailed;
        }
    }
    options.hasUser = app.count("--user") > 0;
    if (!options.pin.empty() && !options.caFile.empty()) {
        tstool::Complain("tsprobe",
                         "--pin and --cacert exclude each other: a pin trusts exactly "
                         "one certificate, whoever issued it");
        return tstool::kExitUsage;
    }
    if (options.verbose && !std::getenv("TS_DEBUG_OUTPUT"))
        TsSetDebugOutputHook(TraceToStderr, nullptr);

    tstool::CameraUrl url;
    std::string error;
    if (!tstool::ParseCameraUrl(options.url, options.streamPath, &url, &error)) {
        tstool::Complain("tsprobe", tstool::UrlWithoutUserinfo(options.url) + ": " + error);
        return kExitBadUrl;
    }
    // --user and --password-env win over the URL's user:password@.
    std::string user = url.user;
    tstool::Secret password(std::move(url.password));
    if (options.hasUser || !options.passwordEnv.empty()) {
        user = options.user;
        password = std::string();
    }
    if (!options.passwordEnv.empty()) {
        const char* value = std::getenv(options.passwordEnv.c_str());
        if (!value) {
            tstool::Complain("tsprobe",
                             "the environment variable " + options.passwordEnv + " is not set");
            return tstool::kExitUsage;
        }
        password = std::string(value);
    }
    Probe probe(options);
    const int status = probe.Run(url, user, password.Value());
    if (options.json) PrintJson(probe.Result());
    return status;
}
