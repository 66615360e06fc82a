// The filter graph manager's interfaces: building (IFilterGraph, IGraphBuilder), control
// (IMediaControl) and events (IMediaEvent, IMediaEventEx, IMediaEventSink).
#pragma once

#ifdef _WIN32
#include <dshow.h>
#include <tscom/com.h>
#else  // _WIN32

#include <tscom/unknown.h>

#include "tsdshow/automation.h"
#include "tsdshow/event_codes.h"
#include "tsdshow/filter_interfaces.h"

DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);

// Adding or removing filters can put an enumerator out of step with the graph; call Reset before
// going on.
struct IEnumFilters : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG cFilters, IBaseFilter** ppFilter,
                                           ULONG* pcFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG cFilters) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumFilters** ppEnum) = 0;

  protected:
    ~IEnumFilters() = default;
};

struct IFilterGraph : public IUnknown {
    // The graph takes its own reference and tells the filter through JoinFilterGraph. RemoveFilter
    // undoes both, joining the filter to a null graph.
    virtual HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
    // Connects exactly these two pins with no filter in between, unlike IGraphBuilder::Connect.
    // With pmt null the type is left to the pins.
    virtual HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn,
                                                    const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) = 0;
    // Acts on the given pin only, so a full disconnection takes a second call with its peer.
    virtual HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() = 0;

  protected:
    ~IFilterGraph() = default;
};

struct IGraphBuilder : public IFilterGraph {
    // May put intermediate filters between the pins when they do not connect directly, so the pins
    // need not end up connected to each other.
    virtual HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) = 0;
    virtual HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName,
                                                      LPCWSTR lpcwstrFilterName,
                                                      IBaseFilter** ppFilter) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) = 0;
    virtual HRESULT STDMETHODCALLTYPE Abort() = 0;
    virtual HRESULT STDMETHODCALLTYPE ShouldOperationContinue() = 0;

  protected:
    ~IGraphBuilder() = default;
};

// Holds FILTER_STATE values as an automation-friendly LONG.
typedef LONG OAFilterState;
// Handles travel as integers here; LONG_PTR is as wide as a pointer, where a LONG would cut a
// 64-bit handle short.
typedef LONG_PTR OAEVENT;
typedef LONG_PTR OAHWND;

// The four IDispatch methods hold their vtable slots even though late binding is not offered: Run
// comes eighth, after three IUnknown and four IDispatch entries.
struct IMediaControl : public IDispatch {
    // May return before all filters have changed state; GetState with a time-out waits for the
    // change to finish.
    virtual HRESULT STDMETHODCALLTYPE Run() = 0;
    virtual HRESULT STDMETHODCALLTYPE Pause() = 0;
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) = 0;
    // Takes a BSTR where IGraphBuilder::RenderFile takes a plain string. The caller keeps
    // ownership and frees it with SysFreeString.
    virtual HRESULT STDMETHODCALLTYPE RenderFile(BSTR strFilename) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** ppUnk) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** ppUnk) = 0;
    // Pauses first and stops once the pause is complete, so that a video renderer can show the
    // frame at the current position.
    virtual HRESULT STDMETHODCALLTYPE StopWhenReady() = 0;

  protected:
    ~IMediaControl() = default;
};

struct IMediaEvent : public IDispatch {
    // The handle is a manual-reset event (a HANDLE of the kernel shims) set while events queue.
    virtual HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* hEvent) = 0;
    // E_ABORT when no event arrives within msTimeout (INFINITE waits).
    virtual HRESULT STDMETHODCALLTYPE GetEvent(LONG* lEventCode, LONG_PTR* lParam1,
                                               LONG_PTR* lParam2, LONG msTimeout) = 0;
    // E_ABORT on time-out, VFW_E_WRONG_STATE when the graph is not running.
    virtual HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
    // Passes an event the graph would handle itself on to the application, until
    // RestoreDefaultHandling is called.
    virtual HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG lEvCode) = 0;
    // Call after each successful GetEvent, with the values it gave. Depending on the event code a
    // parameter may be a BSTR or an interface pointer, which would otherwise leak.
    virtual HRESULT STDMETHODCALLTYPE FreeEventParams(LONG lEvCode, LONG_PTR lParam1,
                                                      LONG_PTR lParam2) = 0;

  protected:
    ~IMediaEvent() = default;
};

struct IMediaEventEx : public IMediaEvent {
    // The message only signals that events are waiting, and several may be queued by then. The
    // receiver should call GetEvent with a zero time-out until it gives E_ABORT. lInstanceData
    // comes back as the message's lParam, and a null hwnd ends the notification.
    virtual HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND hwnd, LONG lMsg,
                                                      LONG_PTR lInstanceData) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG lNoNotifyFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* lplNoNotifyFlags) = 0;

  protected:
    ~IMediaEventEx() = default;
};

// The producing end of the event queue: filters call Notify on the graph, and the application
// reads the events through IMediaEvent.
struct IMediaEventSink : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1,
                                             LONG_PTR EventParam2) = 0;

  protected:
    ~IMediaEventSink() = default;
};

#endif  // _WIN32
