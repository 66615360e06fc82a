// CBaseFilter: the filter object's state machine, clock, graph membership and pin enumeration.
#include "tsbase/base_filter.h"

#include <tscom/runtime.h>
#include <tscom/strings.h>

#include <cstring>
#include <new>

#include "tsbase/base_pin.h"
#include "tsbase/dll_setup.h"
#include "tsbase/enum_pins.h"

// Moves a filter between stopped, paused and running, and passes the changes on to its connected
// pins. Pause activates the pins, Run goes through Pause first when the filter is stopped and then
// starts them, and Stop deactivates them. The object also keeps the clock and start time from
// which StreamTime is worked out, the graph and name given by JoinFilterGraph, and the sink that
// NotifyEvent reports to. State, clock and graph changes hold m_pLock; StreamTime, NotifyEvent and
// the state queries do not take it.
CBaseFilter::CBaseFilter(LPCTSTR pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid,
                         HRESULT* phr)
    : CUnknown(pName, pUnk, phr),
      m_State(State_Stopped),
      m_pClock(nullptr),
      m_tStart(0),
      m_clsid(clsid),
      m_pLock(pLock),
      m_pName(nullptr),
      m_pGraph(nullptr),
      m_pSink(nullptr),
      m_PinVersion(1) {}

CBaseFilter::~CBaseFilter() {
    delete[] m_pName;
    // Only the clock is released: the graph and sink pointers are kept without a reference.
    if (m_pClock) m_pClock->Release();
}

HRESULT CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CBaseFilter::GetClassID(CLSID* pClsID) {
    if (!pClsID) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

// The time-out is unused: the current state is given at once, without the lock.
HRESULT CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    *State = m_State;
    return S_OK;
}

HRESULT CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // Taking the new reference first keeps the clock alive when the same one is set again.
    if (pClock) pClock->AddRef();
    if (m_pClock) m_pClock->Release();
    m_pClock = pClock;
    return S_OK;
}

HRESULT CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; ++c) {
            CBasePin* pPin = GetPin(c);
            if (!pPin) break;
            // Unconnected pins were never activated.
            if (pPin->IsConnected()) {
                HRESULT hrTmp = pPin->Inactive();
                // A failing pin does not end the loop, so the remaining pins are still
                // deactivated; the first error is the one returned.
                if (FAILED(hrTmp) && SUCCEEDED(hr)) hr = hrTmp;
            }
        }
    }
    // The state changes even after a pin's error, but only once the pins are done, so a pin that
    // calls IsStopped inside Inactive still gets false.
    m_State = State_Stopped;
    return hr;
}

HRESULT CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Coming from running, the pins are already active and only the state changes.
    if (m_State == State_Stopped) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; ++c) {
            CBasePin* pPin = GetPin(c);
            if (!pPin) break;
            if (pPin->IsConnected()) {
                // The filter still counts as stopped while its pins become active, because m_State
                // is set after the loop.
                HRESULT hr = pPin->Active();
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

HRESULT CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    // Stored before any pin runs, so that a thread started by a pin's Run gets the right
    // StreamTime. A second Run while running replaces this value and leaves the pins alone.
    m_tStart = tStart;
    if (m_State == State_Stopped) {
        // Pause takes m_pLock again on the same thread, so the lock must allow nesting. It leaves
        // the state at paused, which lets the block below start the pins.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    if (m_State != State_Running) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; ++c) {
            CBasePin* pPin = GetPin(c);
            if (!pPin) break;
            if (pPin->IsConnected()) {
                HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr)) return hr;
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

HRESULT CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumPins(this, nullptr);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

HRESULT CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!Id || !ppPin) return E_POINTER;
    CAutoLock lock(m_pLock);
    int cPins = GetPinCount();
    for (int c = 0; c < cPins; ++c) {
        CBasePin* pPin = GetPin(c);
        if (!pPin) break;
        if (lstrcmpW(pPin->Name(), Id) == 0)
            return GetInterface(static_cast<IPin*>(pPin), reinterpret_cast<void**>(ppPin));
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

HRESULT CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    CAutoLock lock(m_pLock);
    pInfo->achName[0] = 0;
    // A name too long for the fixed array is cut, with its terminator kept.
    if (m_pName) lstrcpynW(pInfo->achName, m_pName, MAX_FILTER_NAME);
    pInfo->pGraph = m_pGraph;
    // The caller gets its own reference to the graph and must release it.
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

HRESULT CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // Not counted, and null when the filter leaves its graph. The old sink is dropped in the same
    // step so that events never go to a graph the filter has left.
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph) {
        IMediaEventSink* sink = nullptr;
        if (SUCCEEDED(
                pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&sink))) &&
            sink) {
            // The graph owns the filter: keeping a count would make a cycle.
            m_pSink = sink;
            sink->Release();
        }
    }
    delete[] m_pName;
    m_pName = nullptr;
    if (pName) {
        // The count includes the terminator: a name of 3 characters takes 4.
        int n = lstrlenW(pName) + 1;
        m_pName = new (std::nothrow) WCHAR[n];
        if (!m_pName) return E_OUTOFMEMORY;
        std::memcpy(m_pName, pName, n * sizeof(WCHAR));
    }
    return S_OK;
}

HRESULT CBaseFilter::QueryVendorInfo(LPWSTR*) {
    return E_NOTIMPL;
}

HRESULT CBaseFilter::Register() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    // A filter without setup data has nothing to register, which is reported as S_FALSE, still a
    // success code.
    if (!setup) return S_FALSE;
    return AMovieSetupRegisterFilter2(setup, TRUE);
}

HRESULT CBaseFilter::Unregister() {
    const AMOVIESETUP_FILTER* setup = GetSetupData();
    if (!setup) return S_FALSE;
    return AMovieSetupRegisterFilter2(setup, FALSE);
}

BOOL CBaseFilter::IsActive() const {
    // One read serves both comparisons, so a state change between them cannot give a mixed answer.
    FILTER_STATE s = m_State;
    return s == State_Paused || s == State_Running;
}

BOOL CBaseFilter::IsStopped() const {
    return m_State == State_Stopped;
}

HRESULT CBaseFilter::StreamTime(REFERENCE_TIME& rtStream) {
    // No lock: streaming threads call this, and the host holds the filter lock while it waits
    // for them. The clock changes only while the filter is stopped.
    if (!m_pClock) return VFW_E_NO_CLOCK;
    HRESULT hr = m_pClock->GetTime(&rtStream);
    if (FAILED(hr)) return hr;
    // Times are in units of 100 ns: a clock at 5,000,000 and a start of 3,000,000 give 2,000,000,
    // or 0.2 seconds into the stream.
    rtStream -= m_tStart;
    return S_OK;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* sink = m_pSink;
    if (!sink) return E_NOTIMPL;
    // The graph counts completions per filter, so it is told which one completed.
    if (EventCode == EC_COMPLETE)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return sink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE*) {
    // The graph reconnects the pin and its peer, which agree on a type again (this filter's
    // pins offer the type they need first).
    if (!m_pGraph) return VFW_E_NOT_IN_GRAPH;
    return m_pGraph->Reconnect(pPin);
}
