// CBaseFilter: the filter object's state machine, clock, graph membership and pin enumeration.
#pragma once

#include <tsdshow/dshow.h>

#include <atomic>

#include "tsbase/crit_sec.h"
#include "tsbase/unknown.h"

class CBasePin;

// A filter with pins supplied by the derived class (GetPinCount, GetPin). State changes run
// under the filter lock given to the constructor, which the pins share; Stop and Pause tell
// every connected pin (Inactive, Active), Run tells them the start time.
//
// Thread contract: IBaseFilter methods may be called from any host thread; they take the
// filter lock. NotifyEvent may be called from any thread, including streaming threads, and
// takes no lock of the filter.
class CBaseFilter : public CUnknown, public IBaseFilter, public IAMovieSetup {
  public:
    // pLock: the filter lock, owned by the derived class and outliving this object.
    CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid,
                HRESULT* phr = nullptr);
    ~CBaseFilter() override;

    DECLARE_IUNKNOWN
    // IBaseFilter, IMediaFilter, IPersist, IAMovieSetup, IUnknown.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IPersist
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClsID) override;

    // IMediaFilter
    HRESULT STDMETHODCALLTYPE GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock* pClock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock** pClock) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME tStart) override;

    // IBaseFilter
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins** ppEnum) override;
    // Finds the pin whose QueryId is Id.
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO* pInfo) override;
    // The graph is not referenced (it owns the filter); its event sink is looked up once.
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR* pVendorInfo) override;

    // IAMovieSetup: registers the filter's GetSetupData in the default filter category; with
    // no setup data both answer S_FALSE.
    HRESULT STDMETHODCALLTYPE Register() override;
    HRESULT STDMETHODCALLTYPE Unregister() override;
    virtual const AMOVIESETUP_FILTER* GetSetupData() { return nullptr; }

    // Pins, numbered from 0; GetPin returns a borrowed pointer or null.
    virtual int GetPinCount() = 0;
    virtual CBasePin* GetPin(int n) = 0;

    BOOL IsActive() const;
    BOOL IsStopped() const;
    // Stream time: the clock's time minus the run start. VFW_E_NO_CLOCK without a clock.
    virtual HRESULT StreamTime(REFERENCE_TIME& rtStream);
    // Sends an event to the graph's event sink (the graph when it has one). E_NOTIMPL when the
    // filter is in no graph or the graph takes no events.
    HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
    // Borrowed; null outside a graph.
    IFilterGraph* GetFilterGraph() const { return m_pGraph; }
    // Asks the graph to reconnect one of this filter's pins (with pmt, or the same type).
    HRESULT ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt);

    // Changes each time the set of pins changes, so enumerators notice.
    virtual LONG GetPinVersion() { return m_PinVersion; }
    void IncrementPinVersion() { InterlockedIncrement(&m_PinVersion); }

    CCritSec* pStateLock() const { return m_pLock; }

  protected:
    // Written under m_pLock; read without it by streaming threads.
    std::atomic<FILTER_STATE> m_State;
    IReferenceClock* m_pClock;  // counted, with m_pLock
    REFERENCE_TIME m_tStart;    // run start, with m_pLock
    CLSID m_clsid;
    CCritSec* m_pLock;
    WCHAR* m_pName;            // name given by the graph, task memory
    IFilterGraph* m_pGraph;    // not counted
    IMediaEventSink* m_pSink;  // not counted (the graph's own interface)
    volatile LONG m_PinVersion;

    friend class CBasePin;
};
