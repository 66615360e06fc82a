// Control interfaces of the network camera source filter, and the identifiers of its classes.
#pragma once

#ifdef _WIN32
// The interfaces and identifiers as widl makes them from tessaro/tessaro.idl, with __uuidof
// for MSVC and MinGW.
#include <tessaro/tessaro_interfaces.h>
#else
#include <tscom/unknown.h>
#endif

// Capacities of the camera settings, terminator included.
#define TS_CAMERA_URL_CAPACITY 1024
#define TS_CAMERA_FIELD_CAPACITY 256

#ifndef _WIN32
DEFINE_GUID(IID_IMJpgFilter, 0x0C097BD4, 0x50AB, 0x4A69, 0x8E, 0x28, 0xC7, 0x15, 0x08, 0x6D, 0x28,
            0xB0);
DEFINE_GUID(IID_IMjpgClientStream, 0xDE6DEE29, 0x10CC, 0x401A, 0xBF, 0xF7, 0x29, 0x19, 0x4F, 0xD1,
            0xA9, 0xDB);
DEFINE_GUID(IID_IMjpgCameraStatus, 0xCB1AEAAC, 0xC560, 0x4E9E, 0x92, 0x1A, 0x00, 0x0D, 0x84, 0xB6,
            0x81, 0xF7);

// The camera source filter ("Tessaro IP Camera").
DEFINE_GUID(CLSID_TsMjpgClient, 0x6D69E6D9, 0x6720, 0x4BAF, 0x82, 0x3D, 0x86, 0xE1, 0x31, 0x5E,
            0x99, 0xEA);
// The filter's "IP Camera" property page.
DEFINE_GUID(CLSID_TsIpCamProperties, 0xC5B34104, 0xA64C, 0x4D33, 0x91, 0x33, 0x08, 0xC1, 0x3B, 0xE4,
            0x1B, 0xD4);
// The capture pin's "Stream" property page.
DEFINE_GUID(CLSID_TsIpCamStreamProperties, 0x7212C7C7, 0xAB64, 0x4D31, 0x98, 0x52, 0x00, 0x61, 0xDB,
            0x53, 0xA1, 0x94);

// On the filter. The filter URL is kept by the filter only; the camera connection follows the
// capture pin's settings.
struct IMJpgFilter : public IUnknown {
    // pszUrl: a buffer of TS_CAMERA_URL_CAPACITY wide characters.
    virtual HRESULT STDMETHODCALLTYPE GetUrl(WCHAR* pszUrl) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetUrl(const WCHAR* pszUrl) = 0;

  protected:
    ~IMJpgFilter() = default;
};

// On the capture pin: the camera settings.
struct IMjpgClientStream : public IUnknown {
    // Buffers of TS_CAMERA_URL_CAPACITY, then three of TS_CAMERA_FIELD_CAPACITY wide characters.
    // Reading the settings also re-applies them to a running camera: settings stored by
    // SetSettings reach it at the next GetSettings or the next start of streaming.
    virtual HRESULT STDMETHODCALLTYPE GetSettings(WCHAR* pszCameraUrl, WCHAR* pszUserName,
                                                  WCHAR* pszPassword, WCHAR* pszStreamPath) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSettings(const WCHAR* pszCameraUrl,
                                                  const WCHAR* pszUserName,
                                                  const WCHAR* pszPassword,
                                                  const WCHAR* pszStreamPath) = 0;
    virtual HRESULT STDMETHODCALLTYPE UseAlternateUrl() = 0;

  protected:
    ~IMjpgClientStream() = default;
};
#endif  // _WIN32

// Connection states of the camera, as IMjpgCameraStatus::GetStatus and the state event report
// them, with the texts the status picture shows. A state is kept after a failure in it (the
// last error then says why); while the camera is away the state cycles through 1 to 3.
#define TS_CAMERA_STATE_INITIALIZING 0  // "Initializing...": not streaming yet
#define TS_CAMERA_STATE_CONNECTING 1    // "Connecting...": opening the HTTP connection
#define TS_CAMERA_STATE_CONNECTION 2    // "Connection...": reading the response headers
#define TS_CAMERA_STATE_INIT_READER 3   // "Initialize Reader...": looking for the first boundary
#define TS_CAMERA_STATE_READING 4       // "Reading": receiving camera pictures

// Sent to the graph (IMediaEventSink::Notify) each time the camera's connection state changes
// while the graph streams: param1 the new state, param2 the camera's last error code then
// (0 for none). A host waits for it with IMediaEvent instead of polling.
#define EC_TS_CAMERA_STATE (0x8000 + 0x101)

// On the capture pin: what the camera is doing. Thread-safe and cheap (no wait on the camera).
#ifndef _WIN32
struct IMjpgCameraStatus : public IUnknown {
    // Any pointer may be null. *pState: a TS_CAMERA_STATE_* value. *pLastError: the camera
    // reader's last error code (Win32/WinHTTP numbers or the reader's own from 90000 up; 0
    // none). *pFramesFromCamera: camera pictures decoded since streaming started.
    // *pStatusFramesDelivered: samples delivered that carried a status picture instead.
    // Counters restart at each change from stopped to paused and keep their values when the
    // graph stops.
    virtual HRESULT STDMETHODCALLTYPE GetStatus(LONG* pState, DWORD* pLastError,
                                                LONGLONG* pFramesFromCamera,
                                                LONGLONG* pStatusFramesDelivered) = 0;
    // The texts the status picture shows for the current state and the last error, copied into
    // the caller's buffers of cchState and cchError characters (NUL-terminated, truncated when
    // longer; the error text is empty when there is no error). Either buffer may be null.
    virtual HRESULT STDMETHODCALLTYPE GetStatusText(WCHAR* pszState, ULONG cchState,
                                                    WCHAR* pszError, ULONG cchError) = 0;

  protected:
    ~IMjpgCameraStatus() = default;
};
#endif  // _WIN32

#ifndef _WIN32
DEFINE_GUID(IID_IMjpgCameraStatus2, 0x15C4CD99, 0xD082, 0x46FF, 0xA4, 0x2D, 0x6C, 0x2A, 0x04, 0xA1,
            0xD9, 0x2E);
#endif  // _WIN32

// Authentication schemes, as IMjpgCameraStatus2::GetAuthScheme reports them (the WinHTTP
// scheme numbers).
#define TS_CAMERA_AUTH_NONE 0x0    // no credentials sent (none set, or none asked for yet)
#define TS_CAMERA_AUTH_BASIC 0x1   // Basic
#define TS_CAMERA_AUTH_DIGEST 0x8  // HTTP Digest (the algorithm comes as text)

// Results of the server certificate's verification (https cameras).
#define TS_CAMERA_TLS_NOT_HTTPS 0  // plain http, or no TLS connection made yet
#define TS_CAMERA_TLS_VERIFIED 1   // the chain verified against the trusted CAs
#define TS_CAMERA_TLS_PINNED 2     // accepted because its SHA-256 fingerprint is the pinned one
#define TS_CAMERA_TLS_REFUSED 3    // refused; the verification error says why

// Capacity of a SHA-256 fingerprint as text: 64 lowercase hex digits and the terminator.
#define TS_CAMERA_FINGERPRINT_CAPACITY 65

// On the capture pin, beside IMjpgCameraStatus (whose methods it inherits): what the camera's
// HTTP connection is doing. Thread-safe and cheap (no wait on the camera). Every value is the
// latest one since streaming started (counters restart at each change from stopped to paused
// and keep their values when the graph stops). Any pointer may be null; a text is copied into
// the caller's buffer of the given characters (NUL-terminated, truncated when longer), and a
// buffer given with 0 characters is E_INVALIDARG.
#ifndef _WIN32
struct IMjpgCameraStatus2 : public IMjpgCameraStatus {
    // The status code and reason phrase of the camera's last HTTP response (0 and "" before
    // the first one); a 401 answered by a login shows the final response, not the challenge.
    virtual HRESULT STDMETHODCALLTYPE GetHttpStatus(LONG* pStatusCode, WCHAR* pszReason,
                                                    ULONG cchReason) = 0;
    // The authentication scheme the last request used (TS_CAMERA_AUTH_*) and, for Digest, its
    // algorithm as the camera named it ("MD5", "MD5-sess", "SHA-256", "SHA-256-sess"; "" when
    // not Digest or not known).
    virtual HRESULT STDMETHODCALLTYPE GetAuthScheme(DWORD* pdwScheme, WCHAR* pszAlgorithm,
                                                    ULONG cchAlgorithm) = 0;
    // Connections made anew after the first one (each reconnection attempt counts once).
    virtual HRESULT STDMETHODCALLTYPE GetReconnectCount(LONGLONG* pllReconnections) = 0;
    // The camera's own picture: width and height of the last camera JPEG as it came, before
    // any scaling (0 x 0 before the first), and the camera pictures per second measured over
    // the last pictures received (0 before two of them).
    virtual HRESULT STDMETHODCALLTYPE GetCameraPicture(LONG* plWidth, LONG* plHeight,
                                                       double* pdPicturesPerSecond) = 0;
    // For an https camera: the SHA-256 fingerprint of the server certificate of the last TLS
    // connection (64 lowercase hex digits, "" when none; a buffer of
    // TS_CAMERA_FINGERPRINT_CAPACITY holds it), the verification result (TS_CAMERA_TLS_*) and,
    // when refused, the WinHTTP error number that says why (0 otherwise).
    virtual HRESULT STDMETHODCALLTYPE GetServerCertificate(WCHAR* pszSha256, ULONG cchSha256,
                                                           LONG* plVerification,
                                                           DWORD* pdwVerifyError) = 0;

  protected:
    ~IMjpgCameraStatus2() = default;
};
#endif  // _WIN32

#ifndef _WIN32
DEFINE_GUID(IID_IMjpgCameraTls, 0x69776D27, 0x46F8, 0x446A, 0xB2, 0xFC, 0xAB, 0x56, 0x21, 0xE5,
            0x6B, 0xB4);
#endif  // _WIN32

// Capacity of a certificate pin as text: "sha256:", 64 hex digits and the terminator.
#define TS_CAMERA_PIN_CAPACITY 72

// On the capture pin: what makes an https camera's certificate acceptable beyond the system's
// trusted CAs (for an http camera that redirects to https too). Thread-safe. New values apply as
// new camera settings do: a streaming camera reconnects with them.
#ifndef _WIN32
struct IMjpgCameraTls : public IUnknown {
    // pszPin: "sha256:" and the 64 hex digits of the certificate's SHA-256 (any case; pairs may
    // be separated by ':'), or "" for none. With a pin exactly that certificate is accepted,
    // whatever its issuer, host names and dates, and no other. Anything else is E_INVALIDARG
    // and keeps the pin as it was.
    virtual HRESULT STDMETHODCALLTYPE SetPinnedCertificate(const WCHAR* pszPin) = 0;
    // The pin as "sha256:" and 64 lowercase hex digits ("" for none), into a buffer of cchPin
    // characters; E_INVALIDARG when it is smaller than TS_CAMERA_PIN_CAPACITY.
    virtual HRESULT STDMETHODCALLTYPE GetPinnedCertificate(WCHAR* pszPin, ULONG cchPin) = 0;
    // pszPath: a PEM file of the CA certificates that issue the camera's certificate, in place
    // of the system's (the certificate's dates and host name are still checked), or "" for
    // none; at most TS_CAMERA_URL_CAPACITY - 1 characters, else E_INVALIDARG. Read when the
    // camera connects: a file that cannot be read, or holds no certificate, is error 90022.
    // A pin wins over it.
    virtual HRESULT STDMETHODCALLTYPE SetCaFile(const WCHAR* pszPath) = 0;
    // Into a buffer of cchPath characters (NUL-terminated, truncated when longer).
    virtual HRESULT STDMETHODCALLTYPE GetCaFile(WCHAR* pszPath, ULONG cchPath) = 0;

  protected:
    ~IMjpgCameraTls() = default;
};
#endif  // _WIN32
