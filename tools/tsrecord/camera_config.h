// CameraConfig: the cameras of one recorder process, read from a TOML file: a [defaults] table
// and one [[camera]] table per camera, with the keys of the command line's per-camera options.
#pragma once

#include <string>
#include <vector>

#include "label_style.h"
#include "retention_policy.h"

// What one camera's recording is made of, as the command line or a config file gives it.
struct CameraSettings {
    std::string name;  // shown on its progress line and in the summary
    std::string url;   // as pasted; empty with hasUrl false: the module's built-in
    bool hasUrl = false;
    std::string user, passwordEnv;  // go together; the password is read from the environment
    // Appended to a URL ending in '/' ("" none: the URL is requested as pasted).
    std::string streamPath;
    // https trust beyond the system's CAs: a pin ("sha256:HEX") or a CA file, not both.
    std::string pin, caFile;
    std::string output;  // path, strftime tokens allowed
    LabelStyle label;
    long every = 1;      // one frame in N
    double fps = 0;      // rate cap: most samples a second; 0: every camera picture
    double segment = 0;  // seconds per file; 0: one file
    bool waitCamera = false;
    double cameraTimeout = 10;  // seconds; 0: no limit
    // The frame size recorded: the camera's own (the nearest the camera filter offers at or
    // below it), or width x height.
    bool cameraSize = true;
    LONG width = 0, height = 0;
    long bitRate = 0;       // bits a second; 0: the encoder's default for the size
    RetentionLimits keep;   // the camera's files kept (keep-days, keep-size)
    bool makeDirs = false;  // make the output's missing folders (inside the allowed ones)
    bool operator==(const CameraSettings&) const = default;
};

// The [service] table: the HTTP service of a recorder process.
struct ServiceSettings {
    std::string http;  // "ADDR:PORT" or "PORT"; empty: no HTTP service
    std::string httpUser, httpPasswordEnv;
};

// "camera" or "WxH" (even sizes, 2 to 8192 each) for the recorded frame size; false for
// anything else.
bool ParseFrameSize(const std::string& text, CameraSettings* camera);
// A bit rate in bits a second: "800000", "800k", "2.5M" (k = 1000), 10 kbit/s to 100 Mbit/s.
bool ParseBitRate(const std::string& text, long* bitRate);

// Reads path. Each camera starts from defaults, then the file's [defaults] table, then its own
// table. Keys: name, url, user, password-env, stream-path, pin, cacert, output (required), label,
// label-at
// ("X,Y"), label-color, label-bg, font, font-size, every, fps, segment, wait-camera,
// camera-timeout, keep-days, keep-size ("50G" or a number of bytes), make-dirs, size ("camera"
// or "WxH"), bitrate (a number or "800k"); the [service] table: http, http-user,
// http-password-env (into *service when given, which keeps what the file does not set). An
// unknown key, a value of the wrong type or range, a missing output, two cameras writing the same
// output, or a "password" key is an error naming the place. A URL with user:password@ in a file
// that others may read is refused: the file must be private (chmod 600) or the password named by
// password-env. False with *error set on failure.
bool LoadCameraConfig(const std::string& path, const CameraSettings& defaults,
                      std::vector<CameraSettings>* cameras, std::string* error,
                      ServiceSettings* service = nullptr);
