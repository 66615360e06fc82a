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
