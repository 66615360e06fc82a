// Interfaces capture applications look for on a capture source: stream format, pin property
// sets and the filter's misc flags, with the pin categories.
#pragma once

#ifdef _WIN32
#include <dshow.h>
#include <tscom/com.h>
#else  // _WIN32

#include <tscom/unknown.h>

#include "tsdshow/media_types.h"

DEFINE_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11,
            0x89, 0x56);
DEFINE_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61,
            0xBE, 0x93);
DEFINE_GUID(IID_IAMDroppedFrames, 0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11,
            0x89, 0x56);
DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05,
            0xF3, 0x75);

// Property set of pins; property AMPROPERTY_PIN_CATEGORY yields the pin category GUID.
DEFINE_GUID(AMPROPSETID_Pin, 0x9B00F101, 0x1567, 0x11D1, 0xB3, 0xF1, 0x00, 0xAA, 0x00, 0x37, 0x61,
            0xC5);
enum AMPROPERTY_PIN { AMPROPERTY_PIN_CATEGORY = 0, AMPROPERTY_PIN_MEDIUM = 1 };

DEFINE_GUID(PIN_CATEGORY_CAPTURE, 0xFB6C4281, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC,
            0x16, 0xBA);
DEFINE_GUID(PIN_CATEGORY_PREVIEW, 0xFB6C4282, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC,
            0x16, 0xBA);
DEFINE_GUID(PIN_CATEGORY_STILL, 0xFB6C428A, 0x0353, 0x11D1, 0x90, 0x5F, 0x00, 0x00, 0xC0, 0xCC,
            0x16, 0xBA);

#define KSPROPERTY_SUPPORT_GET 1
#define KSPROPERTY_SUPPORT_SET 2

#define AM_FILTER_MISC_FLAGS_IS_RENDERER 0x00000001
#define AM_FILTER_MISC_FLAGS_IS_SOURCE 0x00000002

struct IAMStreamConfig : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) = 0;
    // *ppmt is task memory the caller frees with DeleteMediaType.
    virtual HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* piCount, int* piSize) = 0;
    // pSCC receives piSize bytes (a VIDEO_STREAM_CONFIG_CAPS for video).
    virtual HRESULT STDMETHODCALLTYPE GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt,
                                                    BYTE* pSCC) = 0;

  protected:
    ~IAMStreamConfig() = default;
};

struct IKsPropertySet : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                          DWORD cbInstanceData, LPVOID pPropData,
                                          DWORD cbPropData) = 0;
    virtual HRESULT STDMETHODCALLTYPE Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                          DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData,
                                          DWORD* pcbReturned) = 0;
    virtual HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID guidPropSet, DWORD dwPropID,
                                                     DWORD* pTypeSupport) = 0;

  protected:
    ~IKsPropertySet() = default;
};

// On a capture pin: frames the pin could not deliver and frames it delivered.
struct IAMDroppedFrames : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetNumDropped(LONG* plDropped) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNumNotDropped(LONG* plNotDropped) = 0;
    // Frame numbers of up to lSize dropped frames into plArray; *plNumCopied says how many.
    virtual HRESULT STDMETHODCALLTYPE GetDroppedInfo(LONG lSize, LONG* plArray,
                                                     LONG* plNumCopied) = 0;
    // Average size in bytes of the frames delivered.
    virtual HRESULT STDMETHODCALLTYPE GetAverageFrameSize(LONG* plAverageSize) = 0;

  protected:
    ~IAMDroppedFrames() = default;
};

struct IAMFilterMiscFlags : public IUnknown {
    virtual ULONG STDMETHODCALLTYPE GetMiscFlags() = 0;

  protected:
    ~IAMFilterMiscFlags() = default;
};

#endif  // _WIN32
