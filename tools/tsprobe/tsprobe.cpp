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
// cause, in the manner of curl. --find looks for the stream at the paths common cameras use
// (stream_finder.h) and prints a "try" line for each, then the URL found.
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
#include "probe_report.h"
#include "process_hardening.h"
#include "stream_finder.h"
#include "tessaro/mjpg_filter.h"
#include "tscom/strings.h"

namespace {

using namespace probe;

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
    bool find = false;
    double findSeconds = 20;  // the whole --find search
    bool quiet = false;
    bool verbose = false;
    bool json = false;
};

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
    // The login the request used: a "login" line and the report's fields.
    void NoteLogin(const MjpgReader& reader);
    bool noCredentials_ = false;
    int Finish(int status);

    const Options& options_;
    Report report_;
    ProbePicture picture_;
};

// text in single quotes for a shell.
std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// The login options that give another command the same login (the password stays in its
// variable); "" without --password-env.
std::string LoginOptions(const Options& options) {
    if (options.passwordEnv.empty()) return {};
    return " --user " + Quoted(options.user) + " --password-env " + options.passwordEnv;
}

// The error line of a failed report (also with -q), and for a certificate a pin would accept
// its fingerprint and the command that trusts it (not with -q), as ssh does on first contact.
void PrintFailure(const Options& options, const Report& report, const std::string& command) {
    if (options.json) return;
    std::printf("error code=%u%s text=\"%s\"\n", unsigned(report.code),
                report.httpStatus && report.httpStatus != 200
                    ? (" status=" + std::to_string(report.httpStatus)).c_str()
                    : "",
                report.text.c_str());
    if (!report.pinOption.empty() && !options.quiet) {
        std::printf("certificate %s\n", report.sha256.c_str());
        std::printf("to trust exactly this certificate: %s%s %s %s\n", command.c_str(),
                    LoginOptions(options).c_str(), report.pinOption.c_str(),
                    Quoted(report.url).c_str());
    }
    std::fflush(stdout);
}

int Probe::Fail(Step step, const MjpgReader& reader, LONG state) {
    picture_.Failure(state, reader.GetErrorCode());
    Explain(step, reader, noCredentials_, &report_);
    NoteCertificate(reader, &report_);
    PrintFailure(options_, report_, "tsprobe");
    return Finish(report_.exitStatus);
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
    if (!probe::NoteLogin(reader, &report_)) return;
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
    NoteCertificate(reader, &report_);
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

// The options that give the camera found the same login and trust, for the printed commands.
std::string LoginAndTrust(const Options& options) {
    std::string args = LoginOptions(options);
    if (!options.pin.empty()) args += " --pin " + options.pin;
    if (!options.caFile.empty()) args += " --cacert " + Quoted(options.caFile);
    return args;
}

// The commands that use the URL found, with the same login and trust options.
struct FoundCommands {
    std::string probe, record;
};

FoundCommands CommandsFor(const Options& options, const std::string& url) {
    const std::string extra = LoginAndTrust(options);
    return {"tsprobe" + extra + " " + Quoted(url),
            "tsrecord --url " + Quoted(url) + extra + " OUTPUT.mp4"};
}

// The line of one try of the search.
void PrintTry(size_t n, const FindTry& t) {
    if (t.report.exitStatus == tstool::kExitOk)
        std::printf("try %zu url=%s stream boundary=%s%s\n", n, t.url.c_str(),
                    t.report.boundary.c_str(), t.size.c_str());
    else
        std::printf("try %zu url=%s text=\"%s\"\n", n, t.url.c_str(), t.report.text.c_str());
    std::fflush(stdout);
}

// The stream found: its login and certificate, its URL and the commands that use it.
void PrintFound(const Options& options, const tstool::CameraUrl& pasted, const FindTry& found) {
    const Report& r = found.report;
    if (!r.loginScheme.empty())
        std::printf("login scheme=%s%s\n", r.loginScheme.c_str(),
                    r.loginAlgorithm.empty() ? "" : (" algorithm=" + r.loginAlgorithm).c_str());
    if (!r.verification.empty())
        std::printf("certificate %s %s\n", r.sha256.c_str(), r.verification.c_str());
    const FoundCommands commands = CommandsFor(options, found.url);
    std::printf("found url=%s\nto probe it: %s\nto record it: %s\n", found.url.c_str(),
                commands.probe.c_str(), commands.record.c_str());
    if (pasted.hasUserinfo && options.passwordEnv.empty())
        std::printf(
            "(with the login given: user:password@ in the URL, or --user with "
            "--password-env)\n");
}

// --json of the search: the outcome's report, the URL found (or null), every try and the
// commands.
void PrintFindJson(const Options& options, const StreamFinder& finder) {
    const FindTry* found = finder.Found();
    nlohmann::json j = ReportJson(finder.Result());
    j["url"] = found ? nlohmann::json(found->url) : nlohmann::json();
    nlohmann::json tries = nlohmann::json::array();
    for (const FindTry& t : finder.Tries())
        tries.push_back({{"url", t.url},
                         {"http_status", t.report.httpStatus},
                         {"error", t.report.failed ? nlohmann::json{{"code", t.report.code},
                                                                    {"text", t.report.text}}
                                                   : nlohmann::json()}});
    j["tries"] = tries;
    j["commands"] = nullptr;
    if (found) {
        const FoundCommands commands = CommandsFor(options, found->url);
        j["commands"] = {{"tsprobe", commands.probe}, {"tsrecord", commands.record}};
    }
    std::printf("%s\n", j.dump().c_str());
}

// tsprobe --find: a line per try, then the URL found and the commands that use it; with -q the
// URL alone (or the error line).
int Find(const Options& options, const tstool::CameraUrl& url, const std::string& user,
         const std::string& password) {
    FindSettings settings;
    settings.user = user;
    settings.password = password;
    settings.pin = options.pin;
    settings.caFile = options.caFile;
    settings.total = std::chrono::milliseconds(long(options.findSeconds * 1000));
    StreamFinder finder(url, settings);
    const bool lines = !options.quiet && !options.json;
    const int status = finder.Run([&](const FindTry& t) {
        if (lines) PrintTry(finder.Tries().size(), t);
    });
    const FindTry* found = finder.Found();
    if (options.json)
        PrintFindJson(options, finder);
    else if (!found)
        PrintFailure(options, finder.Result(), "tsprobe --find");
    else if (options.quiet)
        std::printf("%s\n", found->url.c_str());
    else
        PrintFound(options, url, *found);
    std::fflush(stdout);
    return status;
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
    auto* frames = app.add_option("--frames", options.frames, "frames to read")
                       ->check(CLI::Range(1L, 1000000L));
    auto* save =
        app.add_option("--save", options.saveDir,
                       "folder to keep the images in (frame_NNNN.jpg); made when it is missing");
    auto* status = app.add_option("--status", options.statusPng,
                                  "PNG file for the picture the camera filter would deliver");
    auto* find = app.add_flag(
        "--find", options.find,
        "look for the camera's stream: the URL, then the stream paths common cameras use "
        "(MJPEG.CGI, /video.cgi, /mjpg/video.mjpg, /?action=stream, /stream, ...: at most 17 "
        "tries, each of at most 3 s), all on the URL's own scheme, host and port; stops at the "
        "first multipart stream whose first part is a JPEG picture and prints its URL and the "
        "tsprobe and tsrecord commands for it. A camera asking for a login stops the search "
        "unless credentials were given");
    find->excludes(frames)->excludes(save)->excludes(status);
    app.add_option("--find-timeout", options.findSeconds,
                   "seconds the whole --find search may take")
        ->check(CLI::Range(1.0, 300.0))
        ->needs(find);
    app.add_flag("-q,--quiet", options.quiet,
                 "print only the error line (--find: only the URL found, or the error line)");
    app.add_flag("-v,--verbose", options.verbose, "also print the toolkit's trace lines on stderr");
    app.add_flag("--json", options.json,
                 "print one JSON object at the end instead of the lines: url, http_status, "
                 "boundary, login {scheme, algorithm} or null, frames, error {code, text} or "
                 "null, certificate {sha256, verification, pin_option} or null (plain http), "
                 "exit_status; --find adds tries [{url, http_status, error}] and commands "
                 "{tsprobe, tsrecord} or null, and url is the URL found or null");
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
    if (options.find) return Find(options, url, user, password.Value());
    Probe probe(options);
    const int exitStatus = probe.Run(url, user, password.Value());
    if (options.json) std::printf("%s\n", ReportJson(probe.Result()).dump().c_str());
    return exitStatus;
}
