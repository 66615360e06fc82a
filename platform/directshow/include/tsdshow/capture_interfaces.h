// Interfaces capture applications look for on a capture source: stream format, pin property
// sets and the filter's misc flags, with the pin categories.
#pragma once

#ifdef _WIN32
#include <dshow.h>
#include <tscom/com.h>
#else  // _WIN32

#include <tscom/unknown.h>

#include "tsdshow/filter_interfaces.h"
#include "tsdshow/graph_interfaces.h"
#include "tsdshow/media_types.h"

DEFINE_GUID(IID_IAMStreamConfig, 0xC6E13340, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11,
            0x89, 0x56);
DEFINE_GUID(IID_IKsPropertySet, 0x31EFAC30, 0x515C, 0x11D0, 0xA9, 0xAA, 0x00, 0xAA, 0x00, 0x61,
            0xBE, 0x93);
DEFINE_GUID(IID_IAMDroppedFrames, 0xC6E13344, 0x30AC, 0x11D0, 0xA1, 0x8C, 0x00, 0xA0, 0xC9, 0x11,
            0x89, 0x56);
DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05,
            0xF3, 0x75);
DEFINE_GUID(IID_IAMLatency, 0x62EA93BA, 0xEC62, 0x11D2, 0xB7, 0x70, 0x00, 0xC0, 0x4F, 0xB6, 0xBD,
            0x3D);
DEFINE_GUID(IID_IAMPushSource, 0xF185FE76, 0xE64E, 0x11D2, 0xB7, 0x6E, 0x00, 0xC0, 0x4F, 0xB6, 0xBD,
            0x3D);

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

// A live source's capabilities (IAMPushSource::GetPushSourceFlags): 0 is a live source that
// stamps its samples in the graph's stream time.
#define AM_PUSHSOURCECAPS_INTERNAL_RM 0x00000001
#define AM_PUSHSOURCECAPS_NOT_LIVE 0x00000002
#define AM_PUSHSOURCECAPS_PRIVATE_CLOCK 0x00000004
#define AM_PUSHSOURCEREQS_USE_STREAM_CLOCK 0x00010000
#define AM_PUSHSOURCEREQS_USE_CLOCK_CHAIN 0x00020000

// How late a pin's samples are, at most, compared with the moment they were captured.
struct IAMLatency : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetLatency(REFERENCE_TIME* prtLatency) = 0;

  protected:
    ~IAMLatency() = default;
};

// On a live source's output pin: its capabilities, and an offset added to its time stamps.
struct IAMPushSource : public IAMLatency {
    virtual HRESULT STDMETHODCALLTYPE GetPushSourceFlags(ULONG* pFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPushSourceFlags(ULONG Flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStreamOffset(REFERENCE_TIME rtOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetStreamOffset(REFERENCE_TIME* prtOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxStreamOffset(REFERENCE_TIME* prtMaxOffset) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMaxStreamOffset(REFERENCE_TIME rtMaxOffset) = 0;

  protected:
    ~IAMPushSource() = default;
};

struct IAMFilterMiscFlags : public IUnknown {
    virtual ULONG STDMETHODCALLTYPE GetMiscFlags() = 0;

  protected:
    ~IAMFilterMiscFlags() = default;
};

DEFINE_GUID(IID_ICaptureGraphBuilder2, 0x93E5A4E0, 0x2D50, 0x11D2, 0xAB, 0xFA, 0x00, 0xA0, 0xC9,
            0xC6, 0xE3, 0x8D);

// Opaque here: file writing and copying are not offered by this runtime's builder.
struct IFileSinkFilter;
struct IAMCopyCaptureFileProgress;

// Builds capture graphs: finds a source's pins by category and connects them, through a smart
// tee when the source has a capture pin but no preview pin.
struct ICaptureGraphBuilder2 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetFiltergraph(IGraphBuilder* pfg) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetFiltergraph(IGraphBuilder** ppfg) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile,
                                                        IBaseFilter** ppf,
                                                        IFileSinkFilter** ppSink) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindInterface(const GUID* pCategory, const GUID* pType,
                                                    IBaseFilter* pf, REFIID riid, void** ppint) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderStream(const GUID* pCategory, const GUID* pType,
                                                   IUnknown* pSource, IBaseFilter* pfCompressor,
                                                   IBaseFilter* pfRenderer) = 0;
    virtual HRESULT STDMETHODCALLTYPE ControlStream(const GUID* pCategory, const GUID* pType,
                                                    IBaseFilter* pFilter, REFERENCE_TIME* pstart,
                                                    REFERENCE_TIME* pstop, WORD wStartCookie,
                                                    WORD wStopCookie) = 0;
    virtual HRESULT STDMETHODCALLTYPE AllocCapFile(LPCOLESTR lpstr, DWORDLONG dwlSize) = 0;
    virtual HRESULT STDMETHODCALLTYPE CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew,
                                                      int fAllowEscAbort,
                                                      IAMCopyCaptureFileProgress* pCallback) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindPin(IUnknown* pSource, PIN_DIRECTION pindir,
                                              const GUID* pCategory, const GUID* pType,
                                              BOOL fUnconnected, int num, IPin** ppPin) = 0;

  protected:
    ~ICaptureGraphBuilder2() = default;
};

#endif  // _WIN32
