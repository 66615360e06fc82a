// RecordOptions: tsrecord's command line.
#include "record_options.h"

#include <tscamera/certificate_trust.h>

#include "command_line.h"
#include "label_style.h"
#include "retention_policy.h"

namespace {

// Turns tsrecord's command line into a RecordOptions. ParseRecordOptions binds each option to a
// field, lets CLI11 parse and check ranges and combinations, then makes the checks that need the
// finished parse. Values with a syntax of their own (positions, colours, sizes, bit rates) are
// first kept as text in LabelText, and CheckCameraOptions converts them into the CameraSettings
// afterwards. This text is shown with the help, so it has to agree with the statuses the program
// really exits with.
const char kExitStatuses[] =
    "  0  recorded, with pictures from the camera (with --config: from every camera)\n"
    "  1  the toolkit failed (filters not registered or not found, graph)\n"
    "  2  bad usage (also a mistake in the config file)\n"
    "  3  the camera URL is not usable\n"
    "  4  the output cannot be written (exists, missing folder, not writable, extension)\n"
    "  5  not one camera picture arrived before the limit or --camera-timeout; the file is\n"
    "     finished (status pictures only, or no frames with --wait-camera)\n"
    "  6  writing the file failed while recording (disk full...); what was written is kept\n"
    "  With --config, the status of the first camera in the file that did not record.";

// The label values given as text, checked after the parse: each bad value is named with its
// option, as the parser names the others. Empty: not given.
struct LabelText {
    std::string at, color, background;
    std::string keepSize;
    std::string size, bitRate;
};

// Converts the values kept as text and writes them into *cli, returning the message for the first
// bad one or an empty string. An empty text means the option was not given and leaves the field at
// its default. Values converted before a failure stay in *cli, so after a message *cli is only
// partly filled; ParseRecordOptions then returns the usage status.
std::string CheckCameraOptions(const LabelText& text, CameraSettings* cli) {
    // Begins with the quote that closes the user's value, so both colour options share it:
    // --label-color: 'blu' is not a colour...
    const std::string colours =
        "' is not a colour (a name such as white or transparent, #RRGGBB or #RRGGBBAA, "
        "optionally @opacity from 0 to 1)";
    if (!text.at.empty() && !ParsePosition(text.at, &cli->label.x, &cli->label.y))
        return "--label-at: '" + text.at + "' is not X,Y (two integers from -10000 to 10000)";
    // Recorded separately because the coordinates alone cannot tell a given 10,10 from the
    // default, which is scaled with the frame height. Reached only when the position parsed.
    if (!text.at.empty()) cli->label.positionGiven = true;
    if (!text.size.empty() && !ParseFrameSize(text.size, cli))
        return "--size: '" + text.size + "' is not \"camera\" or an even size WxH (2 to 8192 each)";
    if (!text.bitRate.empty() && !ParseBitRate(text.bitRate, &cli->bitRate))
        return "--bitrate: '" + text.bitRate +
               "' is not bits a second (800000, 800k or 2.5M; 10k to 100M)";
    if (!text.color.empty() && !ParseColor(text.color, &cli->label.color))
        return "--label-color: '" + text.color + colours;
    if (!text.background.empty() && !ParseColor(text.background, &cli->label.background))
        return "--label-bg: '" + text.background + colours;
    // The option's own range check runs from 0 to 1e7 and so lets 0.5 through; it is refused here,
    // while 0 keeps its meaning of one file.
    if (cli->segment > 0 && cli->segment < 1)
        return "--segment: a segment is at least 1 second (0 for one file)";
    // Catches --font "", which the option accepts because it has no check of its own.
    if (cli->label.font.empty()) return "--font: a font family is needed";
    if (!text.keepSize.empty() && !ParseByteSize(text.keepSize, &cli->keep.keepBytes))
        return "--keep-size: '" + text.keepSize +
               "' is not a size (such as 50G, 500M or a number of bytes)";
    return {};
}

}  // namespace

// The options hold references to fields of *options and to labelText, and CLI11 writes them during
// the parse. Nothing may therefore be read before ParseCommandLine has returned, and labelText has
// to live at least that long. An option that is not given leaves its field as RecordOptions
// initialised it.
int ParseRecordOptions(int argc, char** argv, RecordOptions* options) {
    CameraSettings& cli = options->camera;
    LabelText labelText;
    CLI::App app{
        "Records MJPEG network cameras through the Tessaro filters (camera, text label, "
        "one-in-N frame dropper) to H.264 files; the container follows the extension "
        "(.mp4, .mkv, .mov, .avi, .ts). One camera from the options, or several in one "
        "process from --config. Ctrl-C stops and finishes the files.",
        "tsrecord"};
    tstool::SetUpCommandLine(app, kExitStatuses);
    auto* output = app.add_option(
        "OUTPUT", cli.output,
        "the file to write; strftime tokens (%Y%m%d-%H%M%S) are replaced by the file's start");
    auto* config = app.add_option(
        "--config", options->config,
        "TOML file of the cameras to record in this process ([defaults] and [[camera]] tables "
        "with the per-camera options as keys; see the README); per-camera options given on the "
        "command line are defaults that the file overrides");
    // In CLI11 excludes works both ways, so one call is enough. That one of the two must be given
    // is checked after the parse.
    output->excludes(config);
    app.add_option(
        "--url", cli.url,
        "camera URL as pasted (http://[user:password@]host:port/path?query); default: the "
        "camera module's built-in camera");
    auto* user = app.add_option("--user", cli.user, "user name for the camera");
    auto* env = app.add_option("--password-env", cli.passwordEnv,
                               "name of the environment variable holding the password; wins "
                               "over the URL's user:password@");
    // needs works one way only, so both calls are required to make the pair all or nothing: a user
    // name without a password variable is a usage error, and so is the reverse.
    user->needs(env);
    env->needs(user);
    app.add_option("--stream-path", cli.streamPath,
                   "stream path appended to a --url that ends in '/' (without it the URL is "
                   "requested as it stands, '/' included)");
    auto* pin = app.add_option(
        "--pin", cli.pin,
        "trust exactly the https camera's certificate with this SHA-256 fingerprint (sha256:HEX, "
        "as tsprobe prints it), whatever its issuer, names and dates");
    // Only tests the form, so that a mistyped pin is a usage error naming the option. The parsed
    // digits are dropped and cli.pin keeps the text as typed.
    pin->check([](const std::string& text) {
        std::string hex;
        return ParseCertificatePin(text, &hex)
                   ? std::string()
                   : std::string(
                         "not a pin: sha256: and 64 hex digits (pairs may be separated "
                         "by ':')");
    });
    auto* cacert = app.add_option("--cacert", cli.caFile,
                                  "PEM file of the CA certificates that issue the https camera's "
                                  "certificate, in place of the system's");
    cacert->check(CLI::ExistingFile);
    // The two are rival ways to judge the certificate: a pin ignores the issuer, --cacert judges
    // by it.
    pin->excludes(cacert);
    app.add_option(
        "--label", cli.label.text,
        "label text, strftime tokens allowed (\"Door %Y-%m-%d %H:%M:%S\" is updated every "
        "second); empty for none");
    // default_str only sets what the help shows. labelText.size stays empty when the option is
    // absent, so CheckCameraOptions skips it; the same holds for the label options below. A
    // changed default must therefore be changed here as well as where the field is initialised.
    app.add_option("--size", labelText.size,
                   "frame size recorded: WxH (even), or camera: the camera's own size (the "
                   "nearest the camera filter offers at or below it; the file is started anew at "
                   "it once the first camera picture tells it)")
        ->default_str("camera");
    app.add_option("--bitrate", labelText.bitRate,
                   "average bit rate of the video, bits a second (800k, 2.5M); default: 800k at "
                   "320x240, scaled with the pixel count, at most 8M");
    app.add_option("--label-at", labelText.at,
                   "X,Y: the label box's top-left corner in pixels; default 10,10 at 240 rows, "
                   "scaled with the frame height")
        ->default_str("10,10");
    app.add_option("--label-color", labelText.color,
                   "text colour: a name, #RRGGBB or #RRGGBBAA, optionally @opacity (0-1)")
        ->default_str("white");
    app.add_option("--label-bg", labelText.background,
                   "box colour, as --label-color; \"transparent\" for none")
        ->default_str("black");
    app.add_option("--font", cli.label.font,
                   "font family of the label; one that is not installed is refused");
    app.add_option("--font-size", cli.label.fontSize,
                   "points; default 12 at 240 rows, scaled with the frame height")
        ->check(CLI::Range(1, 500));
    // N starts at 1, which keeps every frame; 0 is refused.
    app.add_option("--every", cli.every, "keep one frame in N (frame dropper)")
        ->check(CLI::Range(1L, 100000L));
    app.add_option("--fps", cli.fps,
                   "rate cap: most camera pictures a second taken (0: every picture the camera "
                   "sends)")
        ->check(CLI::Range(0.0, 120.0));
    app.add_option("--segment", cli.segment,
                   "start a new file every S seconds of frame time (0: one file); name "
                   "them with strftime tokens in OUTPUT; not into .avi, which cannot start late")
        ->check(CLI::Range(0.0, 1e7));
    app.add_option("--camera-timeout", cli.cameraTimeout,
                   "seconds to wait for the first camera picture before giving up (0: no limit)")
        ->check(CLI::Range(0.0, 1e7));
    app.add_flag("--wait-camera", cli.waitCamera,
                 "start the file, and the --seconds count, at the first camera picture (no leading "
                 "status pictures; it is the file's time 0)");
    app.add_option("--keep-days", cli.keep.keepDays,
                   "after each finished file, delete the camera's files older than D days "
                   "(only files its OUTPUT pattern made, in its folder; never the one being "
                   "written); 0: keep all")
        ->check(CLI::Range(0.0, 1e6));
    // Kept as text because of the suffix: 50G becomes a number of bytes in CheckCameraOptions.
    app.add_option("--keep-size", labelText.keepSize,
                   "after each finished file, delete the camera's oldest files until they "
                   "take at most SIZE together (50G, 500M: powers of 1024); a full disk then "
                   "frees space the same way");
    app.add_flag("--make-dirs", cli.makeDirs,
                 "make the output's missing folders, inside $STATE_DIRECTORY (systemd's "
                 "StateDirectory=) or else the working directory, never elsewhere");
    auto* http = app.add_option(
        "--http", options->service.http,
        "serve /metrics, /healthz, /readyz, the cameras' snapshots and live streams and a page "
        "of them on [ADDR:]PORT (numeric; default address 127.0.0.1)");
    auto* httpUser = app.add_option("--http-user", options->service.httpUser,
                                    "user name the HTTP service asks for (Basic); needed when "
                                    "--http binds beyond loopback");
    auto* httpEnv = app.add_option("--http-password-env", options->service.httpPasswordEnv,
                                   "name of the environment variable holding the HTTP "
                                   "service's password");
    // A pair like --user and --password-env: either one alone is a usage error.
    httpUser->needs(httpEnv);
    httpEnv->needs(httpUser);
    (void)http;
    auto* seconds =
        app.add_option("--seconds", options->limits.seconds, "stop after S seconds (0: no limit)")
            ->check(CLI::Range(0.0, 1e7));
    auto* frames = app.add_option("--frames", options->limits.frames,
                                  "stop after N frames, per camera (0: no limit)")
                       ->check(CLI::Range(0L, 1000000000L));
    // At most one limit can be given on the command line; with neither, recording goes on until it
    // is stopped.
    seconds->excludes(frames);
    auto* registryFree = app.add_flag("--registry-free", options->registryFree,
                                      "load the filter modules from a folder, not the registry");
    app.add_option("--modules", options->moduleDir,
                   "folder of the filter modules for --registry-free (default: the "
                   "installation's)")
        ->needs(registryFree);
    // A callback, since two flags set one three-valued field. With neither flag, overwrite stays
    // kAsk; the exclusion below keeps the result from depending on their order.
    auto* yes = app.add_flag_callback(
        "-y,--overwrite", [options] { options->overwrite = Overwrite::kAlways; },
        "overwrite existing output files");
    auto* no = app.add_flag_callback(
        "-n,--no-overwrite", [options] { options->overwrite = Overwrite::kNever; },
        "never overwrite an existing output file");
    yes->excludes(no);
    // Also three-valued: without either flag, progress stays -1 and whether stderr is a terminal
    // decides.
    auto* progress = app.add_flag_callback(
        "--progress", [options] { options->progress = 1; },
        "show the progress lines even when stderr is no terminal");
    auto* noProgress = app.add_flag_callback(
        "--no-progress", [options] { options->progress = 0; },
        "plain lines at changes, even on a terminal");
    progress->excludes(noProgress);
    app.add_flag("-q,--quiet", options->quiet, "print only errors");
    app.add_flag("-v,--verbose", options->limits.verbose,
                 "also print the camera URL tried and the toolkit's trace lines");
    app.add_flag("--json", options->json,
                 "print one JSON summary on stdout at the end: output, files (path, frames, "
                 "whole), camera_url, result, exit_status, frames, camera_frames, dropped, "
                 "seconds, bytes, camera_state, last_error (the camera reader's error code), "
                 "write_error, size (WxH recorded), camera_size (the camera's own, \"\" when no "
                 "picture told it), reconnections, last_failure (the last reader error seen, "
                 "also after a recovery), http_status, login (\"basic\", \"digest MD5\", ...), "
                 "camera_fps; with --config: result, exit_status "
                 "and cameras, a list of those objects with the camera's name");
    // A status of 0 or more ends the program, as after --help or a usage error; a negative one
    // means the parse succeeded. The checks below must come after this, or --help alone would be
    // refused for want of an OUTPUT.
    if (const int status = tstool::ParseCommandLine(app, argc, argv); status >= 0) return status;
    // Neither option can be marked required, since each excludes the other, so the rule is tested
    // here.
    if (options->config.empty() && cli.output.empty()) {
        tstool::Complain("tsrecord", "OUTPUT or --config is required (see --help)");
        return tstool::kExitUsage;
    }
    // Tells a given --url from an absent one, which the string alone cannot do when the value
    // given equals the field's initial one.
    cli.hasUrl = app.count("--url") > 0;
    // Runs with --config too, because the camera options are then the defaults for the file's
    // cameras.
    if (const std::string bad = CheckCameraOptions(labelText, &cli); !bad.empty()) {
        tstool::Complain("tsrecord", bad);
        return tstool::kExitUsage;
    }
    return -1;
}
