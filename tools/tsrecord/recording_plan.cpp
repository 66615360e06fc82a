// RecordingPlan: the cameras one tsrecord process records, checked before anything starts.
#include "recording_plan.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "camera_url.h"
#include "command_line.h"
#include "label_style.h"
#include "output_folders.h"
#include "process_hardening.h"

namespace {

// The camera's URL and credentials as the filter takes them; a status other than kExitOk after
// saying why.
int ChooseCamera(const CameraSettings& settings, bool named, CameraChoice* camera) {
    // With a config file each message starts with the camera's name; the one camera of the command
    // line needs no such prefix.
    const std::string who = named ? settings.name + ": " : "";
    if (settings.hasUrl) {
        tstool::CameraUrl url;
        std::string error;
        // The password is wiped on the failure path too, and the message shows the URL without its
        // user and password, so neither reaches the terminal.
        if (!tstool::ParseCameraUrl(settings.url, settings.streamPath, &url, &error)) {
            tstool::Wipe(url.password);
            tstool::Complain("tsrecord",
                             who + tstool::UrlWithoutUserinfo(settings.url) + ": " + error);
            return kExitBadUrl;
        }
        camera->setUrl = true;
        camera->baseUrl = url.baseUrl;
        camera->streamPath = url.streamPath;
        camera->shown = url.shown;
        if (url.hasUserinfo) {
            camera->setCredentials = true;
            camera->user = url.user;
            camera->password = std::move(url.password);
        }
        tstool::Wipe(url.password);
    }
    // Runs after the URL's part, so a password variable wins over credentials in the URL: user and
    // password are both replaced, the user by settings.user even when that is empty.
    if (!settings.passwordEnv.empty()) {
        // Null means the variable is not set, which refuses the camera; a variable that is set but
        // empty passes as an empty password.
        const char* value = std::getenv(settings.passwordEnv.c_str());
        if (!value) {
            tstool::Complain("tsrecord", who + "the environment variable " + settings.passwordEnv +
                                             " is not set");
            return tstool::kExitUsage;
        }
        camera->setCredentials = true;
        camera->user = settings.user;
        camera->password = std::string(value);
    }
    return tstool::kExitOk;
}

// What no camera of the plan may have; empty when none has it.
std::string CheckCameras(const std::vector<CameraSettings>& cameras, bool named) {
    // Each rule has its own pass over the cameras, so the problem returned is the first by rule,
    // then by camera: a missing cacert file of the third camera is reported before a missing font
    // of the first.
    for (const CameraSettings& settings : cameras) {
        const std::string who = named ? settings.name + ": " : "";
        if (!settings.pin.empty() && !settings.caFile.empty())
            return who + (named ? "pin and cacert" : "--pin and --cacert") +
                   " exclude each other: a pin trusts exactly one certificate, whoever issued it";
        // The overload with an error code does not throw: a missing file, a folder and a path that
        // cannot be examined all give false and end in the same message.
        std::error_code error;
        if (!settings.caFile.empty() && !std::filesystem::is_regular_file(settings.caFile, error))
            return who + (named ? "cacert: " : "--cacert: ") + settings.caFile +
                   " is not a readable file";
    }
    for (const CameraSettings& settings : cameras)
        if (settings.segment > 0 && !CanStartLate(settings.output))
            return (named ? settings.name + ": segment: " : "--segment: ") +
                   "an AVI file cannot start late (each file after the first would "
                   "begin with empty frames for the time before it): use .mkv, "
                   ".mp4, .mov or .ts";
    // The font matters only to a camera with a label text; without one, a font that is not
    // installed is no mistake.
    for (const CameraSettings& settings : cameras)
        if (!settings.label.text.empty() && !FontFamilyInstalled(settings.label.font))
            return (named ? settings.name + ": font: " : "--font: ") + "no font family '" +
                   settings.label.font + "' is installed ('fc-list : family' lists them)";
    // Only cameras with a retention limit need a pattern that parses. RetentionFor relies on this
    // pass, as it does not look at the result for the camera's own pattern.
    for (const CameraSettings& settings : cameras) {
        if (!settings.keep.Any()) continue;
        OutputPattern pattern;
        std::string why;
        if (!OutputPattern::Parse(settings.output, &pattern, &why))
            return (named ? settings.name + ": " : "") +
                   "keep-days and keep-size need to know the camera's files: " + why;
    }
    return {};
}

}  // namespace

bool LoadCameras(const RecordOptions& options, std::vector<CameraSettings>* cameras,
                 ServiceSettings* service, const std::string& prefix) {
    std::string error;
    if (!LoadCameraConfig(options.config, options.camera, cameras, &error, service)) {
        tstool::Complain("tsrecord", prefix + error);
        return false;
    }
    // These cameras come from a config file, hence named is true and the messages use its keys,
    // not the command line's options. By now *cameras is filled, so a caller must not use it after
    // false.
    if (const std::string problem = CheckCameras(*cameras, true); !problem.empty()) {
        tstool::Complain("tsrecord", prefix + problem);
        return false;
    }
    return true;
}

// The order matters: a camera refused for its URL or password leaves no folders behind, and the
// folders are made before CheckOutput looks at the path inside them.
int PrepareCamera(const RecordOptions& options, const CameraSettings& settings, bool named,
                  CameraChoice* choice) {
    const int refused = ChooseCamera(settings, named, choice);
    if (refused != tstool::kExitOk) return refused;
    const std::string who = named ? settings.name + ": " : "";
    // The pattern is filled in with the present time, only for this check: for %H%M.mp4 at 12:59
    // it is 1259.mp4 that is looked at. SegmentedOutput names the real file when it opens it.
    const std::string first = FormatTime(settings.output, std::time(nullptr));
    if (settings.makeDirs)
        if (const std::string problem = MakeOutputFolders(first, MakeDirsRoots());
            !problem.empty()) {
            tstool::Complain("tsrecord", who + first + ": " + problem);
            return kExitOutput;
        }
    if (const std::string problem = CheckOutput(first, options.overwrite); !problem.empty()) {
        tstool::Complain("tsrecord", who + first + ": " + problem);
        return kExitOutput;
    }
    return tstool::kExitOk;
}

RetentionPolicy RetentionFor(const std::vector<CameraSettings>& cameras, size_t i) {
    OutputPattern own;
    std::vector<OutputPattern> others;
    std::string error;
    // The result is not looked at: CheckCameras has already refused a camera with keep settings
    // whose pattern does not parse, which is why this may only be called for a camera with such
    // settings.
    OutputPattern::Parse(cameras[i].output, &own, &error);
    for (size_t j = 0; j < cameras.size(); ++j) {
        OutputPattern other;
        // Another camera whose names cannot be told (tokens such as %c) has no retention, and
        // its files are not matched by name: a folder of its own keeps them apart.
        if (j != i && OutputPattern::Parse(cameras[j].output, &other, &error))
            others.push_back(std::move(other));
    }
    return RetentionPolicy(std::move(own), std::move(others), cameras[i].keep);
}

int PlanRecording(const RecordOptions& options, RecordingPlan* plan) {
    plan->named = !options.config.empty();
    const bool named = plan->named;
    // Must come before LoadCameras, which passes plan->service on to be overridden by the config
    // file; set afterwards, the command line's values would replace the config's.
    plan->service = options.service;
    if (named) {
        if (!LoadCameras(options, &plan->cameras, &plan->service)) return tstool::kExitUsage;
    } else {
        CameraSettings cli = options.camera;
        cli.name = "camera";
        plan->cameras.push_back(cli);
        // LoadCameras makes the same checks for a config file; here named is false, so the
        // messages speak of --pin or --font and the name "camera" does not appear in them.
        if (const std::string problem = CheckCameras(plan->cameras, named); !problem.empty()) {
            tstool::Complain("tsrecord", problem);
            return tstool::kExitUsage;
        }
    }
    const std::vector<CameraSettings>& cameras = plan->cameras;
    // Sized once, before the loop, so the reference into it taken for each camera stays valid.
    plan->refused.assign(cameras.size(), tstool::kExitOk);
    for (size_t i = 0; i < cameras.size(); ++i) {
        const CameraSettings& settings = cameras[i];
        // Added for a refused camera as well, so that cameras, choices and refused share one
        // index. The pointer keeps each choice at its address while the vector grows.
        plan->choices.push_back(std::make_unique<CameraChoice>());
        int& refused = plan->refused[i];
        refused = PrepareCamera(options, settings, named, plan->choices.back().get());
        // With --json one camera that cannot start still gets its summary ("not started").
        if (refused != tstool::kExitOk && !named && !options.json) return refused;
    }
    // Also reached when cameras were refused: with three cameras in a config file and a bad URL in
    // the second, refused holds kExitOk, kExitBadUrl, kExitOk, and the caller must consult it
    // before starting each one.
    return -1;
}
