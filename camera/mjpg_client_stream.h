// CMjpgClientStream: the camera filter's "Capture" pin, which delivers each new camera picture
// once (status pictures at the type's frame interval) and carries the camera settings, the
// capture interfaces and the camera's status.
#pragma once

#include <tessaro/mjpg_filter.h>
#include <tsbase/streams.h>
#include <tscamera/ip_cam_thread.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "camera_defaults.h"

class CipCameraFilter;

// One media type offered at a time: 320 x 240 RGB24, rows bottom-up, 230400-byte samples by
// default, or what IAMStreamConfig::SetFormat chose from the capabilities (capture_formats.h).
// Connection takes any frame the capabilities describe; samples are sized and laid out from
// the connected type (DWORD-aligned rows), in the downstream's buffer count.
//
// Locks, in this order: the filter state lock (CSource; held by the host during state changes
// and connection, and by every setter here), then m_SettingsLock (the camera settings, so the
// streaming thread can copy them without the filter state lock), then the worker's own locks.
// m_TimeLock guards the time stamps; it is taken on the streaming thread only, before the
// worker's frame gate. Nothing on the streaming thread takes the filter state lock. What only
// the streaming thread touches is guarded by the m_streaming role (tscom/thread_safety.h).
class CMjpgClientStream : public CSourceStream,
                          public ISpecifyPropertyPages,
                          public IMjpgClientStream,
                          public IAMStreamConfig,
                          public IKsPropertySet,
                          public IAMDroppedFrames,
                          public IAMPushSource,
                          public IMjpgCameraStatus2,
                          public IMjpgCameraTls {
  public:
    // Adds itself to pParent. Starts GDI+, obtains a clock, starts the worker with the default
    // settings (the module's settings file). A worker that cannot be made or started leaves
    // the pin without one: it then streams untouched buffers and *phr says E_OUTOFMEMORY.
    CMjpgClientStream(HRESULT* phr, CipCameraFilter* pParent);
    // Ends the worker (CMD_EXIT), releases the clock, shuts GDI+ down.
    ~CMjpgClientStream() override;

    DECLARE_IUNKNOWN
    // IMjpgClientStream, IAMStreamConfig, IKsPropertySet, ISpecifyPropertyPages, then the pin's.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // Media type negotiation (host threads; the filter state lock is taken where noted).
    HRESULT CheckMediaType(const CMediaType* pMediaType) override;
    HRESULT SetMediaType(const CMediaType* pMediaType) override;
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    // The downstream's buffer count (kDefaultBuffers when it asks for none), each a whole frame.
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;

    // State changes (host threads, filter state lock held). Stopped -> paused takes the graph's
    // clock for the streaming run; Run gives the run's start time; StreamPaused (called by the
    // filter on running -> paused) holds the delivery until the next Run.
    HRESULT Active() override;
    HRESULT Run(REFERENCE_TIME tStart) override;
    void StreamPaused();

    // IQualityControl: Flood and Famine steer the worker's sleep interval; always S_OK.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSender, Quality q) override;

    // ISpecifyPropertyPages: the "Stream" page.
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pPages) override;

    // IMjpgClientStream. Strings that do not fit their capacity (terminator included) refuse
    // SetSettings with E_INVALIDARG and leave every setting as it was. SetSettings only stores;
    // GetSettings copies them out (CopySettings) and then hands them to a running worker, which
    // reconnects with them: hosts and the Stream page rely on that to apply stored settings.
    HRESULT STDMETHODCALLTYPE GetSettings(WCHAR* pszCameraUrl, WCHAR* pszUserName,
                                          WCHAR* pszPassword, WCHAR* pszStreamPath) override;
    HRESULT STDMETHODCALLTYPE SetSettings(const WCHAR* pszCameraUrl, const WCHAR* pszUserName,
                                          const WCHAR* pszPassword,
                                          const WCHAR* pszStreamPath) override;
    HRESULT STDMETHODCALLTYPE UseAlternateUrl() override;

    // IAMStreamConfig. SetFormat takes only what the pin delivers: a frame some capability
    // describes (either row order) in RGB24 or RGB32 with fixed-size samples,
    // FORMAT_VideoInfo, AvgTimePerFrame within the capabilities' range (which then sets the
    // status picture cadence); the type is offered from then on. Anything else gives
    // VFW_E_INVALIDMEDIATYPE and changes nothing. A connected pin is reconnected (the graph
    // must be stopped for that; the worker takes the new frame at the next run). A top-down
    // connection gets its rows top row first. GetStreamCaps past the last capability gives S_FALSE
    // and writes nothing.
    HRESULT STDMETHODCALLTYPE SetFormat(AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE GetFormat(AM_MEDIA_TYPE** ppmt) override;
    HRESULT STDMETHODCALLTYPE GetNumberOfCapabilities(int* piCount, int* piSize) override;
    HRESULT STDMETHODCALLTYPE GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) override;

    // IKsPropertySet: the pin category (capture), read only.
    HRESULT STDMETHODCALLTYPE Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                  DWORD cbInstanceData, LPVOID pPropData,
                                  DWORD cbPropData) override;
    HRESULT STDMETHODCALLTYPE Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData,
                                  DWORD cbInstanceData, LPVOID pPropData, DWORD cbPropData,
                                  DWORD* pcbReturned) override;
    HRESULT STDMETHODCALLTYPE QuerySupported(REFGUID guidPropSet, DWORD dwPropID,
                                             DWORD* pTypeSupport) override;

    // IAMDroppedFrames, since streaming started: camera pictures replaced before the pin could
    // deliver them (the downstream was slow), and camera pictures delivered. Any thread.
    HRESULT STDMETHODCALLTYPE GetNumDropped(LONG* plDropped) override;
    HRESULT STDMETHODCALLTYPE GetNumNotDropped(LONG* plNotDropped) override;
    // The numbers (from 1 since streaming started) of the most recent dropped pictures, oldest
    // first, at most lSize and at most the last kDroppedKept.
    HRESULT STDMETHODCALLTYPE GetDroppedInfo(LONG lSize, LONG* plArray, LONG* plNumCopied) override;
    HRESULT STDMETHODCALLTYPE GetAverageFrameSize(LONG* plAverageSize) override;

    // IAMPushSource (and IAMLatency): a live source stamping in the graph's stream time, or, in a
    // graph without a clock, on a private clock. The latency is one frame interval; the stream
    // offset is added to every time stamp. Any thread.
    HRESULT STDMETHODCALLTYPE GetLatency(REFERENCE_TIME* prtLatency) override;
    HRESULT STDMETHODCALLTYPE GetPushSourceFlags(ULONG* pFlags) override;
    HRESULT STDMETHODCALLTYPE SetPushSourceFlags(ULONG Flags) override;
    HRESULT STDMETHODCALLTYPE SetStreamOffset(REFERENCE_TIME rtOffset) override;
    HRESULT STDMETHODCALLTYPE GetStreamOffset(REFERENCE_TIME* prtOffset) override;
    HRESULT STDMETHODCALLTYPE GetMaxStreamOffset(REFERENCE_TIME* prtMaxOffset) override;
    HRESULT STDMETHODCALLTYPE SetMaxStreamOffset(REFERENCE_TIME rtMaxOffset) override;

    // IMjpgCameraStatus (also as the base of IMjpgCameraStatus2). Any thread.
    HRESULT STDMETHODCALLTYPE GetStatus(LONG* pState, DWORD* pLastError,
                                        LONGLONG* pFramesFromCamera,
                                        LONGLONG* pStatusFramesDelivered) override;
    HRESULT STDMETHODCALLTYPE GetStatusText(WCHAR* pszState, ULONG cchState, WCHAR* pszError,
                                            ULONG cchError) override;

    // IMjpgCameraTls. Any thread; takes m_SettingsLock.
    HRESULT STDMETHODCALLTYPE SetPinnedCertificate(const WCHAR* pszPin) override;
    HRESULT STDMETHODCALLTYPE GetPinnedCertificate(WCHAR* pszPin, ULONG cchPin) override;
    HRESULT STDMETHODCALLTYPE SetCaFile(const WCHAR* pszPath) override;
    HRESULT STDMETHODCALLTYPE GetCaFile(WCHAR* pszPath, ULONG cchPath) override;
    // "sha256:" and the pin's digits, or "" for none. With m_SettingsLock.
    std::string PinText() const TS_REQUIRES(m_SettingsLock);

    // IMjpgCameraStatus2. Any thread.
    HRESULT STDMETHODCALLTYPE GetHttpStatus(LONG* pStatusCode, WCHAR* pszReason,
                                            ULONG cchReason) override;
    HRESULT STDMETHODCALLTYPE GetAuthScheme(DWORD* pdwScheme, WCHAR* pszAlgorithm,
                                            ULONG cchAlgorithm) override;
    HRESULT STDMETHODCALLTYPE GetReconnectCount(LONGLONG* pllReconnections) override;
    HRESULT STDMETHODCALLTYPE GetCameraPicture(LONG* plWidth, LONG* plHeight,
                                               double* pdPicturesPerSecond) override;
    HRESULT STDMETHODCALLTYPE GetServerCertificate(WCHAR* pszSha256, ULONG cchSha256,
                                                   LONG* plVerification,
                                                   DWORD* pdwVerifyError) override;

  protected:
    // Streaming thread. FillBuffer waits for a camera picture newer than the last one it
    // delivered, or, while the worker shows a status picture, until one frame interval has
    // passed since the previous sample. A command for the streaming thread ends the wait: on
    // Stop it returns S_FALSE (no sample; the downstream is already stopped), on any other
    // command it delivers the current picture so the loop can answer. In a graph with a clock
    // the pin is a live source: it delivers only while the graph runs, and each sample starts
    // at the stream time its picture was captured (strictly later than the one before).
    HRESULT FillBuffer(IMediaSample* pSample) override;
    HRESULT OnThreadCreate() override;
    HRESULT OnThreadDestroy() override;
    HRESULT OnThreadStartPlay() override;

  private:
    using CSourceStream::GetMediaType;
    using Clock = std::chrono::steady_clock;
    static constexpr int kDroppedKept = 64;
    static constexpr LONG kDefaultBuffers = 3;

    // Streaming thread: waits for a picture worth delivering; S_FALSE when told to stop.
    HRESULT WaitForPicture() TS_REQUIRES(m_streaming);
    // Streaming thread, live runs: waits while the graph is paused; S_FALSE when told to stop.
    HRESULT WaitForRun() TS_REQUIRES(m_streaming);
    // Streaming thread, m_TimeLock held: the sample's times. With the graph's clock, the stream
    // time at which the frame was published (stamp) or, for a repeated status picture, now;
    // without one, the private clock's time since OnThreadCreate, tiling the time line.
    void StampTimes(const FrameStamp& stamp, REFERENCE_TIME* prtStart, REFERENCE_TIME* prtEnd)
        TS_REQUIRES(m_TimeLock);

    // Worker thread: forwards a state change to the graph.
    static void OnCameraState(void* pContext, LONG nState, DWORD dwLastError);
    // AvgTimePerFrame of pmt within the capability's range (the status picture cadence).
    static REFERENCE_TIME FrameIntervalOf(const AM_MEDIA_TYPE& mt);
    // The four settings into the caller's buffers, under m_SettingsLock; changes nothing.
    void CopySettings(WCHAR* pszCameraUrl, WCHAR* pszUserName, WCHAR* pszPassword,
                      WCHAR* pszStreamPath);
    // Hands settings to the worker; the built-in user and password go only to the built-in
    // cameras, so with another URL they are not sent at all.
    void HandSettingsToWorker(LPCWSTR pszUrl, LPCWSTR pszUserName, LPCWSTR pszPassword,
                              LPCWSTR pszStreamPath);
    // Streaming thread: books the delivered picture in the counters.
    void CountDelivered(const FrameStamp& stamp) TS_REQUIRES(m_streaming);

    const LONG m_iImageHeight;
    const LONG m_iImageWidth;

    // The streaming thread: FillBuffer and the OnThread* calls claim it.
    TsThreadRole m_streaming;

    CCritSec m_SettingsLock;
    // Written with the filter state lock held too:
    WCHAR m_szCameraUrl[TS_CAMERA_URL_CAPACITY] TS_GUARDED_BY(m_SettingsLock) = {};
    WCHAR m_szUserName[TS_CAMERA_FIELD_CAPACITY] TS_GUARDED_BY(m_SettingsLock) = {};
    WCHAR m_szPassword[TS_CAMERA_FIELD_CAPACITY] TS_GUARDED_BY(m_SettingsLock) = {};
    WCHAR m_szStreamPath[TS_CAMERA_FIELD_CAPACITY] TS_GUARDED_BY(m_SettingsLock) = {};
    std::string m_strPin TS_GUARDED_BY(m_SettingsLock);  // 64 lowercase hex digits, or ""
    TsWString m_strCaFile TS_GUARDED_BY(m_SettingsLock);
    // The module's built-in settings; immutable after construction (the password is wiped by
    // the destructor).
    CameraDefaults m_defaults;

    std::unique_ptr<ipCamThread> m_pWorker;  // null when it could not be made or started

    CCritSec m_TimeLock;
    ULONG_PTR m_gdiplusToken = 0;
    REFERENCE_TIME m_rtLastEnd TS_GUARDED_BY(m_TimeLock) = 0;
    REFERENCE_TIME m_rtStartTime TS_GUARDED_BY(m_TimeLock) = 0;
    CipCameraFilter* const m_pParent;  // not counted: the filter owns the pin
    ComPtr<IReferenceClock> m_pClock;  // for the pin's whole life
    // The graph's clock for this streaming run (null in a graph without a clock), the
    // run's start time (stream time 0 in clock time), and the previous sample's start (live
    // samples start strictly later).
    ComPtr<IReferenceClock> m_pStreamClock TS_GUARDED_BY(m_TimeLock);
    REFERENCE_TIME m_rtRunStart TS_GUARDED_BY(m_TimeLock) = 0;
    REFERENCE_TIME m_rtLastStart TS_GUARDED_BY(m_TimeLock) = 0;
    bool m_bStampedOne TS_GUARDED_BY(m_TimeLock) = false;
    std::atomic<bool> m_bRunning{false};  // between Run and the next pause or stop
    CAMEvent m_evRun{TRUE};               // manual-reset, set while m_bRunning
    std::atomic<REFERENCE_TIME> m_rtStreamOffset{0};
    std::atomic<REFERENCE_TIME> m_rtMaxStreamOffset{0};

    // The status picture cadence: AvgTimePerFrame of the current type, set with the filter state
    // lock held (SetMediaType, SetFormat) and read by the streaming thread without it.
    std::atomic<REFERENCE_TIME> m_rtFrameInterval;
    // Written by SetMediaType with the filter state lock held too: the connected type's frame,
    // which OnThreadStartPlay hands to the worker.
    ipCamThread::FrameLayout m_connectedLayout TS_GUARDED_BY(m_SettingsLock);
    // From OnThreadStartPlay: the frame of this run's samples.
    ipCamThread::FrameLayout m_streamLayout TS_GUARDED_BY(m_streaming);
    std::atomic<DWORD> m_dwStreamFrameBytes{320 * 240 * 3};
    // The AvgTimePerFrame, size, pixel format and row order that SetFormat chose; GetMediaType
    // offers them.
    REFERENCE_TIME m_rtChosenInterval TS_GUARDED_BY(m_pFilter->pStateLock()) = 1000000;
    bool m_bChosenTopDown TS_GUARDED_BY(m_pFilter->pStateLock()) = false;
    LONG m_lChosenWidth TS_GUARDED_BY(m_pFilter->pStateLock()) = 320;
    LONG m_lChosenHeight TS_GUARDED_BY(m_pFilter->pStateLock()) = 240;
    WORD m_wChosenBitCount TS_GUARDED_BY(m_pFilter->pStateLock()) = 24;
    LONGLONG m_llDeliveredSerial TS_GUARDED_BY(m_streaming) = 0;  // the last picture delivered
    LONGLONG m_llLastCameraFrame TS_GUARDED_BY(m_streaming) = 0;  // its camera picture number
    bool m_bDeliveredOne TS_GUARDED_BY(m_streaming) = false;      // a sample since OnThreadCreate
    Clock::time_point m_tLastDelivery TS_GUARDED_BY(m_streaming);
    // Counters since OnThreadCreate; written by the streaming thread.
    std::atomic<LONGLONG> m_llStatusDelivered{0};
    std::atomic<LONGLONG> m_llCameraDelivered{0};
    std::atomic<LONGLONG> m_llDropped{0};
    CCritSec m_DroppedLock;
    // A ring of the last dropped picture numbers, and how many went into it.
    LONG m_alDropped[kDroppedKept] TS_GUARDED_BY(m_DroppedLock) = {};
    LONGLONG m_llDroppedRing TS_GUARDED_BY(m_DroppedLock) = 0;
};
