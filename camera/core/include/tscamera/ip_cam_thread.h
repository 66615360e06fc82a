// ipCamThread: the camera worker thread that connects, reads and decodes the camera's frames
// and keeps the newest frame (or a status picture) for the capture pin.
#pragma once

#include <tessaro/mjpg_filter.h>
#include <tsbase/am_thread.h>
#include <tscamera/camera_endpoint.h>
#include <tscamera/current_frame.h>
#include <tscamera/mjpg_reader.h>
#include <tscamera/owned_bitmap.h>
#include <tscom/thread_safety.h>
#include <tsgdiplus/gdiplus.h>

#include <atomic>
#include <chrono>
#include <memory>

// Worker commands, sent with CallWorker; the reply is 0, or 1 for an unknown command.
#define CMD_INIT 0
#define CMD_RUN 1
#define CMD_STOP 2
#define CMD_EXIT 3

// What the camera's HTTP connection showed, as GetLinkFacts copies it. Values are the latest
// since the last CMD_RUN.
struct CameraLinkFacts {
    LONG nHttpStatus = 0;  // of the last response (0: none yet)
    TsWString strReason;
    DWORD dwAuthScheme = 0;  // WINHTTP_AUTH_SCHEME_* of the last request; 0 none
    TsWString strAuthAlgorithm;
    LONGLONG llReconnections = 0;  // connection attempts after the first
    LONG nPictureWidth = 0;        // of the last camera JPEG, as it came
    LONG nPictureHeight = 0;
    double dPicturesPerSecond = 0;  // over the last kRateWindow pictures of one connection
    MjpgReader::TlsFacts tls;
};

// Locks: m_SettingsLock, m_ReaderLock, m_FactsLock and the current frame's lock are each taken
// alone, never one inside another; m_ReaderLock is taken before the reader's own abort lock. The
// access lock of the base class serialises CallWorker callers and is never taken by the worker
// thread. Network reads and decoding hold no lock. What only the worker thread touches is
// guarded by the m_worker role (tscom/thread_safety.h).
class ipCamThread : public CAMThread {
  public:
    // GDI+ must be started. If the canvas cannot be made, no status picture can be either.
    explicit ipCamThread(HRESULT* phr = nullptr);
    // Ends the thread if it still runs (CMD_EXIT), then releases the reader and the pictures.
    ~ipCamThread() override;

    // Any thread. Stores copies of the four strings; a value longer than its capacity minus
    // the terminator (1023 for the URL, 255 for the others) refuses the call with
    // E_INVALIDARG and keeps the old settings; a null string gives E_POINTER. While the worker
    // streams it applies them at the start of its next pass (a status picture, a new reader and
    // a reconnection); otherwise at the next CMD_RUN.
    // With bSendCredentials false the requests carry no credentials at all (user name and
    // password are then ignored).
    HRESULT SetCameraSettings(LPCWSTR pszUrl, LPCWSTR pszUserName, LPCWSTR pszPassword,
                              LPCWSTR pszStreamPath, bool bSendCredentials = true);
    // The same with the camera URL and stream path parsed already (CameraEndpoint::Parse), so
    // that a caller who parsed them for its own use hands over the parts. User name and
    // password as above.
    HRESULT SetCamera(CameraEndpoint camera, LPCWSTR pszUserName, LPCWSTR pszPassword,
                      bool bSendCredentials = true);

    // Any thread. The trust of an https camera (MjpgReader::SetPinnedCertificate, SetCaFile):
    // pin already checked ("sha256:HEX", "" none), caFile "" for none. Applied as
    // SetCameraSettings is.
    void SetCertificateTrust(const std::string& pin, LPCWSTR pszCaFile);

    // Any thread but the worker, right before CallWorker(CMD_STOP) or CMD_EXIT: closes the
    // reader's request, so that a network call blocked in it ends at once, and keeps the worker
    // from connecting again until the stop (or a CMD_RUN) arrives. The command then ends within
    // the worker's current step, whatever the camera sends; the current frame stays as it is.
    void AbortConnection();

    // Any thread but the worker. Copies the current frame (width x height x 3 bytes, rows
    // packed, first row the bottom one) into pDest when it holds cbDest >= that many bytes;
    // otherwise, without a current frame, or when it cannot be locked, pDest is left as it was.
    // Returns true when it copied. Waits while the worker draws a status picture or swaps a
    // picture in (decoding holds no lock: meanwhile the previous frame is copied).
    // bTopDown writes the rows in the other order (first row the top one). *pStamp, when given,
    // tells which picture was copied (the stamp of the current frame whether or not it copied).
    bool CopyFrame(BYTE* pDest, DWORD cbDest, FrameStamp* pStamp = nullptr, bool bTopDown = false);

    // The layout of a destination frame: width x |height| pixels of 24 or 32 bits (blue,
    // green, red, and 0xFF in RGB32's fourth byte), rows DWORD-aligned, bottom row first
    // unless bTopDown.
    struct FrameLayout {
        INT width = 320;
        INT height = 240;
        WORD bitCount = 24;
        bool bTopDown = false;
    };
    // Any thread but the worker. As CopyFrame, into that layout: copies only when the current
    // frame has the layout's size and cbDest holds the whole frame (CaptureFrameBytes);
    // otherwise pDest is left as it was.
    bool CopyFrameAs(BYTE* pDest, DWORD cbDest, const FrameLayout& layout,
                     FrameStamp* pStamp = nullptr);

    // The size of the frames the worker makes (camera pictures fitted into it, status
    // pictures drawn at it); 320 x 240 until changed. Any thread. Takes effect at the next
    // CMD_RUN, which draws the first status picture at it; a streaming worker keeps its size
    // until then. Sizes outside 1 .. 8192 give E_INVALIDARG.
    HRESULT SetFrameSize(INT width, INT height);

    // Which picture is current (camera pictures numbered from 1 since the last CMD_RUN). Any
    // thread; takes the current frame's lock briefly.
    FrameStamp GetFrameStamp() { return m_frame.Stamp(); }
    // Auto-reset, set whenever the current frame is replaced (camera picture or status
    // picture). One consumer waits on it; it looks at GetFrameStamp after every wake.
    HANDLE GetFrameEvent() const { return m_frame.NewPictureEvent(); }

    // Camera pictures decoded since the last CMD_RUN, and the reader's last error code (0 when
    // the last step succeeded or no reader exists). Any thread.
    LONGLONG GetCameraFrameCount() const { return m_frame.CameraPictures(); }
    DWORD GetLastErrorCode() const { return m_dwLastError.load(); }

    // Called on the worker thread, with no lock held, each time the connection state changes
    // (only while streaming, between CMD_RUN and the reply to CMD_STOP). Set it before Create.
    using StateSink = void (*)(void* pContext, LONG nState, DWORD dwLastError);
    void SetStateSink(StateSink pSink, void* pContext) {
        m_pStateSink = pSink;
        m_pStateContext = pContext;
    }

    // The connection state: 0 initializing, 1 connecting, 2 parsing the response headers,
    // 3 looking for the boundary, 4 reading frames. Any thread.
    LONG GetConnectionState() const { return m_nState.load(); }

    // Any thread; takes m_FactsLock briefly.
    CameraLinkFacts GetLinkFacts();

    // Pause before every step of the worker loop, in ms; 30 whenever a reader is built. The
    // capture pin's quality handler changes it from its own thread.
    std::atomic<DWORD> m_dwSleepInterval{30};

  protected:
    DWORD ThreadProc() override;
    // Decodes one received image into a new frame of FrameWidth() x FrameHeight() (null when
    // it is none). Runs on the worker thread without any lock held; tests override it to hold
    // a decode in progress.
    virtual OwnedBitmap DecodeFrame(const BYTE* pImage, DWORD cbImage) TS_REQUIRES(m_worker);
    // The frame size of this run. Worker thread only.
    INT FrameWidth() const TS_REQUIRES(m_worker) { return m_nFrameWidth; }
    INT FrameHeight() const TS_REQUIRES(m_worker) { return m_nFrameHeight; }

    // The worker thread: ThreadProc claims it; everything below marked with it runs there.
    TsThreadRole m_worker;

  private:
    // Worker thread only.
    void StartReader() TS_REQUIRES(m_worker);
    bool ConnectCamera() TS_REQUIRES(m_worker);
    void ProcessNextFrame() TS_REQUIRES(m_worker);
    void ShowStatus() TS_REQUIRES(m_worker);
    LPCWSTR GetErrorText() const TS_REQUIRES(m_worker);
    void SetState(LONG nState) TS_REQUIRES(m_worker);
    void NoteLastError() TS_REQUIRES(m_worker);
    // After a connection attempt: the response's status, reason, scheme and TLS facts.
    void NoteResponse() TS_REQUIRES(m_worker);
    // After a camera picture: its own size and the measured rate.
    void NotePicture(const BYTE* pImage, DWORD cbImage) TS_REQUIRES(m_worker);
    // The reader, on the worker thread: it alone replaces m_pReader (with m_ReaderLock held), so
    // it reads the pointer without the lock.
    MjpgReader* Reader() const TS_REQUIRES(m_worker) TS_NO_THREAD_SAFETY_ANALYSIS {
        return m_pReader.get();
    }
    // Before a new camera picture replaces the current one that the consumer has not copied
    // yet: waits up to kHandOffMs for the copy, while the consumer copies regularly (within
    // kConsumerActiveMs) and the worker is ahead of the camera (its read of this picture
    // waited kAheadMs or more for the camera's bytes). So a consumer that is late by a moment
    // misses no picture, and the waits never slow the reading below the camera's rate: behind
    // the camera (bytes waiting), or after a missed wait (a consumer slower than the camera,
    // for kNoWaitAfterMissMs), the newest picture replaces the current one at once. No lock
    // held; ends at once on AbortConnection.
    void WaitForHandOff(std::chrono::steady_clock::duration read) TS_REQUIRES(m_worker);
    // Draws the status picture anew and returns a copy of it for the current frame (null when
    // it cannot be drawn).
    OwnedBitmap RenderStatusPicture(LPCWSTR pszState, LPCWSTR pszError) TS_REQUIRES(m_worker);
    // True when SetCameraSettings left new values since the last StartReader.
    bool SettingsChanged();
    // At CMD_RUN: takes up the size SetFrameSize left, with a canvas of that size.
    void ApplyFrameSize() TS_REQUIRES(m_worker);
    // The copy behind CopyFrame and CopyFrameAs: rows of rowBytes in pDest, 24 or 32 bits;
    // width and height 0 take the frame's own.
    bool CopyRows(BYTE* pDest, DWORD cbDest, INT width, INT height, DWORD rowBytes, WORD bitCount,
                  bool bTopDown, FrameStamp* pStamp);

    CCritSec m_SettingsLock;
    // The camera as parsed once from its settings, carried in parts to every reader.
    CameraEndpoint m_camera TS_GUARDED_BY(m_SettingsLock) =
        CameraEndpoint::Parse(WSTR(""), WSTR("MJPEG.CGI"));
    WCHAR m_szUserName[TS_CAMERA_FIELD_CAPACITY] TS_GUARDED_BY(m_SettingsLock) = {};
    WCHAR m_szPassword[TS_CAMERA_FIELD_CAPACITY] TS_GUARDED_BY(m_SettingsLock) = {};
    bool m_bSettingsChanged TS_GUARDED_BY(m_SettingsLock) = false;
    bool m_bSendCredentials TS_GUARDED_BY(m_SettingsLock) = true;
    std::string m_strPin TS_GUARDED_BY(m_SettingsLock);  // 64 hex digits, or ""
    TsWString m_strCaFile TS_GUARDED_BY(m_SettingsLock);
    INT m_nNextWidth TS_GUARDED_BY(m_SettingsLock) = 320;
    INT m_nNextHeight TS_GUARDED_BY(m_SettingsLock) = 240;

    // The frame size of this run, taken up at CMD_RUN, and the canvas of that size.
    INT m_nFrameWidth TS_GUARDED_BY(m_worker) = 320;
    INT m_nFrameHeight TS_GUARDED_BY(m_worker) = 240;
    OwnedBitmap m_pCanvas TS_GUARDED_BY(m_worker);
    // What the capture pin copies; the worker publishes into it.
    CurrentFrame m_frame;
    OwnedBitmap m_pStatusPicture TS_GUARDED_BY(m_worker);
    // Replaced and destroyed by the worker thread (and the destructor) with m_ReaderLock held,
    // used by it without (Reader()); AbortConnection reaches it with m_ReaderLock.
    CCritSec m_ReaderLock;
    std::unique_ptr<MjpgReader> m_pReader TS_GUARDED_BY(m_ReaderLock);
    std::atomic<bool> m_bAborting{false};  // set by AbortConnection, cleared by CMD_STOP/CMD_RUN
    bool m_bReconnect TS_GUARDED_BY(m_worker) = true;

    std::atomic<LONG> m_nState{TS_CAMERA_STATE_INITIALIZING};

    // The hand-off of camera pictures: the serial of the last camera picture CopyFrame copied
    // and when it copied anything; the auto-reset event CopyFrame (and AbortConnection) sets.
    static constexpr int kHandOffMs = 40;
    static constexpr int kAheadMs = 5;
    static constexpr int kConsumerActiveMs = 250;
    static constexpr int kNoWaitAfterMissMs = 1000;
    std::atomic<LONGLONG> m_llTakenSerial{0};
    std::atomic<std::chrono::steady_clock::rep> m_tLastCopy{0};  // steady_clock ticks
    HANDLE m_hFrameTaken = nullptr;
    std::chrono::steady_clock::time_point m_tNoWaitUntil TS_GUARDED_BY(m_worker);
    std::atomic<DWORD> m_dwLastError{0};
    StateSink m_pStateSink = nullptr;  // immutable once the thread runs

    // The link facts: written by the worker thread, read by GetLinkFacts; taken alone.
    static constexpr int kRateWindow = 16;
    CCritSec m_FactsLock;
    CameraLinkFacts m_facts TS_GUARDED_BY(m_FactsLock);
    // Connection attempts since CMD_RUN, and the arrival times of the last camera pictures of
    // the current connection (a ring of kRateWindow).
    LONGLONG m_llConnectAttempts TS_GUARDED_BY(m_worker) = 0;
    std::chrono::steady_clock::time_point m_aPictureTimes[kRateWindow] TS_GUARDED_BY(m_worker);
    // How many went into the ring since the connection began.
    int m_nPictureTimes TS_GUARDED_BY(m_worker) = 0;
    void* m_pStateContext = nullptr;
};
