// CameraDefaults: the module's built-in camera settings, read from the settings file that is
// installed beside the module (TsMjpgClient.defaults).
#pragma once

#include <tessaro/mjpg_filter.h>
#include <tscamera/camera_endpoint.h>

#include <filesystem>

// The file holds key=value lines (UTF-8; '#' starts a comment line; blanks around keys and
// values are dropped): camera_url, alternate_url, user, password, stream_path. A missing file
// or key leaves that value empty (the stream path "MJPEG.CGI"); a value that does not fit its
// capacity is ignored the same way. Values are never written to the debug output.
struct CameraDefaults {
    WCHAR szCameraUrl[TS_CAMERA_URL_CAPACITY] = {};
    WCHAR szAlternateUrl[TS_CAMERA_URL_CAPACITY] = {};
    WCHAR szUserName[TS_CAMERA_FIELD_CAPACITY] = {};
    WCHAR szPassword[TS_CAMERA_FIELD_CAPACITY] = {};
    WCHAR szStreamPath[TS_CAMERA_FIELD_CAPACITY] = {};

    // camera_url and alternate_url parsed once, when the file is read.
    CameraEndpoint cameraEndpoint;
    CameraEndpoint alternateEndpoint;

    // The built-in user and password go only to the built-in cameras: true when camera is one of
    // them (the scheme, host without regard to case, and port of camera_url or alternate_url).
    bool IsBuiltInCamera(const CameraEndpoint& camera) const;
    // True when user and password are the built-in ones (and those are not both empty).
    bool AreBuiltInCredentials(const WCHAR* user, const WCHAR* password) const;

    // Reads the settings file beside the module that holds this code. Any thread.
    static CameraDefaults Load();
    // Reads the given file.
    static CameraDefaults LoadFile(const WCHAR* path);
    static CameraDefaults LoadPath(const std::filesystem::path& path);
};
