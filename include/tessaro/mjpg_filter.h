// Control interfaces of the network camera source filter, and the identifiers of its classes.
#pragma once

#include <tscom/unknown.h>

// Capacities of the camera settings, terminator included.
#define TS_CAMERA_URL_CAPACITY 1024
#define TS_CAMERA_FIELD_CAPACITY 256

DEFINE_GUID(IID_IMJpgFilter, 0x0C097BD4, 0x50AB, 0x4A69, 0x8E, 0x28, 0xC7, 0x15, 0x08, 0x6D, 0x28,
            0xB0);
DEFINE_GUID(IID_IMjpgClientStream, 0xDE6DEE29, 0x10CC, 0x401A, 0xBF, 0xF7, 0x29, 0x19, 0x4F, 0xD1,
            0xA9, 0xDB);
DEFINE_GUID(IID_IMjpgCameraStatus, 0xCB1AEAAC, 0xC560, 0x4E9E, 0x92, 0x1A, 0x00, 0x0D, 0x84, 0xB6,
            0x81, 0xF7);

// The camera source filter ("Tessaro IP Camera").
DEFINE_GUID(CLSID_TsMjpgClient, 0x6D69E6D9, 0x6720, 0x4BAF, 0x82, 0x3D, 0x86, 0xE1, 0x31, 0x5E, 0x99,
            0xEA);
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
    // Reading the settings also re-applies them to a running camera.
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
struct IMjpgCameraStatus : public IUnknown {
    // Any pointer may be null. *pState: a TS_CAMERA_STATE_* value. *pLastError: the camera
    // reader's last error code (Win32/WinHTTP numbers or the reader's own 90000 to 90014; 0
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
