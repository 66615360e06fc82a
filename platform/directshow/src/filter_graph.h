// The filter graph manager: holds filters, connects their pins directly, changes state
// downstream-first with one reference clock for all, and queues their events.
#pragma once

#include <tscom/com_object.h>
#include <tscom/thread_safety.h>
#include <tsdshow/filter_interfaces.h>
#include <tsdshow/graph_interfaces.h>

#include <mutex>
#include <string>
#include <vector>

#include "graph_events.h"

namespace tsds {

// Thread contracts: building and state calls come from host threads (and from a filter asking
// to reconnect its own pin); they are serialised by opMutex_, held while the graph calls into
// filters. Notify (IMediaEventSink) comes from any thread, streaming threads included, and takes
// only the event queue's lock. Lock order: opMutex_, then listMutex_; no filter is called with
// listMutex_ held.
//
// The graph holds a reference on every filter it contains; filters hold none on the graph.
class FilterGraph final
    : public tscom::ComObject<tscom::Implements<IGraphBuilder, IID_IGraphBuilder, IID_IFilterGraph>,
                              tscom::Implements<IMediaControl, IID_IMediaControl, IID_IDispatch>,
                              tscom::Implements<IMediaEventEx, IID_IMediaEventEx, IID_IMediaEvent>,
                              tscom::Implements<IMediaEventSink, IID_IMediaEventSink>> {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    // IFilterGraph
    // A name already taken gets " 0001" (and so on) appended, and the result is
    // VFW_S_DUPLICATE_NAME. The filter receives the graph's clock when there is one.
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
    // Stops the filter if the graph is not stopped, disconnects its pins on both sides.
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter* pFilter) override;
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin* ppinOut, IPin* ppinIn,
                                            const AM_MEDIA_TYPE* pmt) override;
    // Disconnects both ends and connects them again with a freshly negotiated type, at once,
    // on the calling thread; a filter may ask for its own pin. Only while stopped.
    HRESULT STDMETHODCALLTYPE Reconnect(IPin* ppin) override;
    HRESULT STDMETHODCALLTYPE Disconnect(IPin* ppin) override;
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override;

    // IGraphBuilder. Connect tries the direct connection only. Render, RenderFile and
    // AddSourceFilter need automatic graph building, which this graph does not do: E_NOTIMPL.
    HRESULT STDMETHODCALLTYPE Connect(IPin* ppinOut, IPin* ppinIn) override;
    HRESULT STDMETHODCALLTYPE Render(IPin* ppinOut) override;
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
    HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName,
                                              IBaseFilter** ppFilter) override;
    HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR hFile) override;
    HRESULT STDMETHODCALLTYPE Abort() override;
    HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override;

    // IDispatch (of IMediaControl and IMediaEventEx): no type information.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames,
                                            LCID lcid, DISPID* rgDispId) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                     DISPPARAMS* pDispParams, VARIANT* pVarResult,
                                     EXCEPINFO* pExcepInfo, UINT* puArgErr) override;

    // IMediaControl. State changes reach the filters downstream-first (a filter after every
    // filter its output pins feed). Run from stopped pauses first.
    HRESULT STDMETHODCALLTYPE Run() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE GetState(LONG msTimeout, OAFilterState* pfs) override;
    HRESULT STDMETHODCALLTYPE RenderFile(BSTR strFilename) override;
    HRESULT STDMETHODCALLTYPE AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) override;
    HRESULT STDMETHODCALLTYPE get_FilterCollection(IDispatch** ppUnk) override;
    HRESULT STDMETHODCALLTYPE get_RegFilterCollection(IDispatch** ppUnk) override;
    HRESULT STDMETHODCALLTYPE StopWhenReady() override;

    // IMediaEvent, IMediaEventEx. SetNotifyWindow is stored but no window messages are posted:
    // hosts wait on the event handle or call GetEvent.
    HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT* hEvent) override;
    HRESULT STDMETHODCALLTYPE GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2,
                                       LONG msTimeout) override;
    HRESULT STDMETHODCALLTYPE WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
    HRESULT STDMETHODCALLTYPE CancelDefaultHandling(LONG lEvCode) override;
    HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(LONG lEvCode) override;
    HRESULT STDMETHODCALLTYPE FreeEventParams(LONG lEvCode, LONG_PTR lParam1,
                                              LONG_PTR lParam2) override;
    HRESULT STDMETHODCALLTYPE SetNotifyWindow(OAHWND hwnd, LONG lMsg,
                                              LONG_PTR lInstanceData) override;
    HRESULT STDMETHODCALLTYPE SetNotifyFlags(LONG lNoNotifyFlags) override;
    HRESULT STDMETHODCALLTYPE GetNotifyFlags(LONG* lplNoNotifyFlags) override;

    // IMediaEventSink
    HRESULT STDMETHODCALLTYPE Notify(LONG EventCode, LONG_PTR EventParam1,
                                     LONG_PTR EventParam2) override;

  private:
    class MediaFilterPart;
    friend class MediaFilterPart;

    struct Entry {
        ComPtr<IBaseFilter> filter;
        IUnknown* identity;  // the filter's IUnknown, compared to find it; kept alive by filter
        std::u16string name;
    };

    FilterGraph();
    ~FilterGraph() override;
    // Stops the graph and lets every filter go.
    void OnFinalRelease() override;
    // IMediaFilter and IPersist, whose Stop, Pause and Run are not IMediaControl's.
    IUnknown* QueryPart(REFIID riid) override;

    // Called with opMutex_ held.
    std::vector<ComPtr<IBaseFilter>> DownstreamFirst() TS_REQUIRES(opMutex_);
    HRESULT ChangeState(FILTER_STATE target, REFERENCE_TIME runStart, bool startGiven)
        TS_REQUIRES(opMutex_);
    HRESULT PauseFilters() TS_REQUIRES(opMutex_);
    HRESULT RunFilters(REFERENCE_TIME start) TS_REQUIRES(opMutex_);
    void StopFilters() TS_REQUIRES(opMutex_);
    HRESULT EnsureClock() TS_REQUIRES(opMutex_);
    HRESULT SetClock(IReferenceClock* clock) TS_REQUIRES(opMutex_);
    HRESULT CheckPinInGraph(IPin* pin, PIN_DIRECTION* dir) TS_REQUIRES(opMutex_);
    bool Contains(IUnknown* identity) TS_REQUIRES(opMutex_);
    int CountRenderers(const std::vector<ComPtr<IBaseFilter>>& filters) TS_REQUIRES(opMutex_);
    HRESULT RemoveLocked(IBaseFilter* filter) TS_REQUIRES(opMutex_);
    std::u16string UniqueName(const std::u16string& wanted) TS_REQUIRES(opMutex_, listMutex_);
    // Takes listMutex_ itself; opMutex_ need not be held.
    HRESULT GetStateImpl(DWORD timeoutMs, FILTER_STATE* state) TS_EXCLUDES(listMutex_);

    GraphEvents events_;
    MediaFilterPart* mediaFilter_;  // owned; its IUnknown is the graph's

    TsRecursiveMutex opMutex_ TS_ACQUIRED_BEFORE(listMutex_);
    ComPtr<IReferenceClock> clock_ TS_GUARDED_BY(opMutex_);
    // SetSyncSource was called (a null clock runs without one).
    bool clockChosen_ TS_GUARDED_BY(opMutex_) = false;
    // Stream time 0 in clock time, of the current run.
    REFERENCE_TIME start_ TS_GUARDED_BY(opMutex_) = 0;
    REFERENCE_TIME pausedAt_ TS_GUARDED_BY(opMutex_) = 0;
    bool hasRun_ TS_GUARDED_BY(opMutex_) = false;  // the graph ran since it was last stopped

    TsMutex listMutex_;
    // Written with opMutex_ held too:
    std::vector<Entry> filters_ TS_GUARDED_BY(listMutex_);
    FILTER_STATE state_ TS_GUARDED_BY(listMutex_) = State_Stopped;
    OAHWND notifyWindow_ TS_GUARDED_BY(listMutex_) = 0;
};

}  // namespace tsds
