// CMjpgClientStream: media type, buffers, sample filling and time stamps, the camera settings
// and the capture interfaces of the camera filter's pin.
#include "mjpg_client_stream.h"

#include <tscamera/camera_endpoint.h>
#include <tscamera/capture_formats.h>
#include <tscamera/frame_decoder.h>
#include <tscamera/status_frame.h>
#include <tscom/strings.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "camera_defaults.h"
#include "ip_camera_filter.h"

namespace {

// Delivers 24-bit frames from a camera worker thread to the connected pin, with status pictures
// filling in while there is no camera picture. The constructor gives the worker its settings and
// starts it; the streaming thread's start and stop send it CMD_RUN and CMD_STOP, and the
// destructor ends it. In between, FillBuffer waits for a picture, copies it, counts it and stamps
// it. Formats are kept under the filter state lock, while settings, sample times and dropped
// numbers have their own locks. Code that needs both the state and the settings lock takes the
// state lock first.
constexpr DWORD kBitRate = 18432018;
constexpr REFERENCE_TIME kFrameInterval = 1000000;  // 100-ns units: 10 frames per second
// The capability's frame-interval range. The pin delivers at the camera's rate, so the shortest
// interval is well below the default one.
constexpr REFERENCE_TIME kMinFrameInterval = 100000;    // 100 per second
constexpr REFERENCE_TIME kMaxFrameInterval = 50000000;  // 0.2 per second

// True when src, with its terminator, fits capacity characters.
bool Fits(const WCHAR* src, size_t capacity) {
    size_t length = 0;
    // The terminator counts towards the capacity: with a capacity of 4, a string of 3 characters
    // passes and one of 4 fails.
    return StringCchLengthW(src, capacity, &length) == S_OK;
}

// The bits a second of a frame at the interval: 18432018 for the default 320 x 240 RGB24 at
// 10 per second, as the filter has always offered it; the plain product for other frames.
DWORD BitRateOf(const BITMAPINFOHEADER& bmi, REFERENCE_TIME rtInterval) {
    if (bmi.biWidth == 320 && (bmi.biHeight == 240 || bmi.biHeight == -240) &&
        bmi.biBitCount == 24 && rtInterval == kFrameInterval)
        return kBitRate;
    const LONGLONG bits = LONGLONG(bmi.biWidth) *
                          (bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight) * bmi.biBitCount *
                          (10000000 / rtInterval);
    return DWORD(std::min<LONGLONG>(bits, 0xFFFFFFFF));
}

// Tests the block's presence and size only, which is what reading it as a VIDEOINFOHEADER needs.
// The format type is a separate comparison, made in SetFormat.
bool HasVideoInfo(const AM_MEDIA_TYPE& mt) {
    return mt.pbFormat && mt.cbFormat >= sizeof(VIDEOINFOHEADER);
}

}  // namespace

CMjpgClientStream::CMjpgClientStream(HRESULT* phr, CipCameraFilter* pParent)
    : CSourceStream(NAME("Tessaro IP Camera"), phr, pParent, WSTR("Capture")),
      m_iImageHeight(CAMERA_FRAME_HEIGHT),
      m_iImageWidth(CAMERA_FRAME_WIDTH),
      m_pParent(pParent),
      m_rtFrameInterval(kFrameInterval),
      m_lChosenWidth(m_iImageWidth),
      m_lChosenHeight(m_iImageHeight) {
    // A new filter has no graph and so no sync source: the pin keeps a system clock of its own.
    if (FAILED(pParent->GetSyncSource(m_pClock.ReleaseAndGetAddressOf())) || !m_pClock) {
        m_pClock.Reset();
        if (FAILED(CoCreateInstance(CLSID_SystemClock, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IReferenceClock, m_pClock.AsVoidOut())))
            m_pClock.Reset();
    }
    GetMediaType(0, &m_mt);

    Gdiplus::GdiplusStartupInput input;
    if (Gdiplus::GdiplusStartup(&m_gdiplusToken, &input, nullptr) != Gdiplus::Ok)
        m_gdiplusToken = 0;

    m_defaults = CameraDefaults::Load();
    StringCchCopyW(m_szCameraUrl, TS_CAMERA_URL_CAPACITY, m_defaults.szCameraUrl);
    StringCchCopyW(m_szUserName, TS_CAMERA_FIELD_CAPACITY, m_defaults.szUserName);
    StringCchCopyW(m_szPassword, TS_CAMERA_FIELD_CAPACITY, m_defaults.szPassword);
    StringCchCopyW(m_szStreamPath, TS_CAMERA_FIELD_CAPACITY, m_defaults.szStreamPath);

    HRESULT hrWorker = S_OK;
    m_pWorker.reset(new (std::nothrow) ipCamThread(&hrWorker));
    if (m_pWorker && SUCCEEDED(hrWorker)) {
        m_pWorker->SetStateSink(&CMjpgClientStream::OnCameraState, this);
        HandSettingsToWorker(m_szCameraUrl, m_szUserName, m_szPassword, m_szStreamPath);
        if (m_pWorker->Create()) {
            m_pWorker->CallWorker(CMD_INIT);
            return;
        }
    }
    // Without a worker the pin cannot deliver pictures; the class factory discards it.
    OutputDebugStringA("CMjpgClientStream: the camera worker could not be started\n");
    m_pWorker.reset();
    if (phr && SUCCEEDED(*phr)) *phr = E_OUTOFMEMORY;
}

CMjpgClientStream::~CMjpgClientStream() {
    if (m_pWorker) {
        // A worker still streaming (the pin destroyed without a stop) ends without waiting for
        // its camera.
        m_pWorker->AbortConnection();
        m_pWorker->CallWorker(CMD_EXIT);
        m_pWorker->Close();
        m_pWorker.reset();
    }
    m_pClock.Reset();
    m_pStreamClock.Reset();
    // After the worker, whose pictures are GDI+ objects.
    if (m_gdiplusToken) Gdiplus::GdiplusShutdown(m_gdiplusToken);
    SecureZeroMemory(m_defaults.szPassword, sizeof m_defaults.szPassword);
    SecureZeroMemory(m_szPassword, sizeof m_szPassword);
}

HRESULT CMjpgClientStream::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMjpgClientStream)
        return GetInterface(static_cast<IMjpgClientStream*>(this), ppv);
    if (riid == IID_IAMStreamConfig) return GetInterface(static_cast<IAMStreamConfig*>(this), ppv);
    if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), ppv);
    if (riid == IID_ISpecifyPropertyPages)
        return GetInterface(static_cast<ISpecifyPropertyPages*>(this), ppv);
    if (riid == IID_IAMDroppedFrames)
        return GetInterface(static_cast<IAMDroppedFrames*>(this), ppv);
    if (riid == IID_IMjpgCameraStatus)
        return GetInterface(static_cast<IMjpgCameraStatus*>(this), ppv);
    if (riid == IID_IMjpgCameraStatus2)
        return GetInterface(static_cast<IMjpgCameraStatus2*>(this), ppv);
    if (riid == IID_IMjpgCameraTls) return GetInterface(static_cast<IMjpgCameraTls*>(this), ppv);
    if (riid == IID_IAMPushSource || riid == IID_IAMLatency)
        return GetInterface(static_cast<IAMPushSource*>(this), ppv);
    return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// ---- media type and buffers ----

HRESULT CMjpgClientStream::GetMediaType(int iPosition, CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;

    auto* pvi = reinterpret_cast<VIDEOINFOHEADER*>(pmt->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!pvi) return E_OUTOFMEMORY;
    std::memset(pvi, 0, sizeof(VIDEOINFOHEADER));
    pvi->dwBitErrorRate = 0;
    // The size, pixel format, interval and row order SetFormat chose, so that a reconnection
    // keeps them; by default 320 x 240 RGB24, bottom-up, 10 per second.
    pvi->AvgTimePerFrame = m_rtChosenInterval;
    pvi->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    pvi->bmiHeader.biWidth = m_lChosenWidth;
    pvi->bmiHeader.biHeight = m_bChosenTopDown ? -m_lChosenHeight : m_lChosenHeight;
    pvi->bmiHeader.biPlanes = 1;
    pvi->bmiHeader.biBitCount = m_wChosenBitCount;
    pvi->bmiHeader.biCompression = BI_RGB;
    pvi->bmiHeader.biSizeImage = GetBitmapSize(&pvi->bmiHeader);
    pvi->dwBitRate = BitRateOf(pvi->bmiHeader, kFrameInterval);

    pmt->SetType(&MEDIATYPE_Video);
    pmt->SetFormatType(&FORMAT_VideoInfo);
    pmt->SetTemporalCompression(FALSE);
    const GUID subtype = GetBitmapSubtype(&pvi->bmiHeader);
    pmt->SetSubtype(&subtype);
    pmt->SetSampleSize(pvi->bmiHeader.biSizeImage);
    return S_OK;
}

HRESULT CMjpgClientStream::CheckMediaType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    if (*pmt->Type() != MEDIATYPE_Video || !pmt->IsFixedSize() || !HasVideoInfo(*pmt))
        return E_INVALIDARG;
    const BITMAPINFOHEADER* bmi = HEADER(pmt->Format());
    // A frame some capability describes, in the pixel format its subtype names: the samples
    // are sized and laid out from the type.
    const WORD bits = *pmt->Subtype() == MEDIASUBTYPE_RGB24   ? 24
                      : *pmt->Subtype() == MEDIASUBTYPE_RGB32 ? 32
                                                              : 0;
    if (bits == 0 || bmi->biBitCount != bits || bmi->biCompression != BI_RGB ||
        !IsCaptureFrameOffered(bmi->biWidth, bmi->biHeight, bits))
        return E_INVALIDARG;
    return S_OK;
}

HRESULT CMjpgClientStream::SetMediaType(const CMediaType* pmt) {
    CAutoLock lock(m_pFilter->pStateLock());
    HRESULT hr = CSourceStream::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    m_rtFrameInterval = FrameIntervalOf(m_mt);
    const BITMAPINFOHEADER* bmi = HEADER(m_mt.Format());
    CAutoLock settings(&m_SettingsLock);
    m_connectedLayout.width = bmi->biWidth;
    m_connectedLayout.height = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
    m_connectedLayout.bitCount = bmi->biBitCount;
    m_connectedLayout.bTopDown = bmi->biHeight < 0;
    return S_OK;
}

HRESULT CMjpgClientStream::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
    if (!pAlloc || !pRequest) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    // The current type always has a VIDEOINFOHEADER (SetFormat and connection see to it). A
    // header may leave biSizeImage 0 for RGB; the buffer must still hold a whole frame.
    const BITMAPINFOHEADER* bmi = HEADER(m_mt.Format());
    LONG cbImage = LONG(bmi->biSizeImage);
    const LONG cbFrame = LONG(CaptureFrameBytes(bmi->biWidth, bmi->biHeight, bmi->biBitCount));
    if (cbImage < cbFrame) cbImage = cbFrame;
    // As many buffers as the downstream asks for: a filter that keeps samples (a tee, a
    // renderer holding the last picture) would otherwise wait for the only buffer forever.
    if (pRequest->cBuffers <= 0) pRequest->cBuffers = kDefaultBuffers;
    pRequest->cbBuffer = cbImage;
    ALLOCATOR_PROPERTIES actual{};
    HRESULT hr = pAlloc->SetProperties(pRequest, &actual);
    if (FAILED(hr)) return hr;
    if (actual.cbBuffer < pRequest->cbBuffer || actual.cBuffers < 1) return E_FAIL;
    return S_OK;
}

HRESULT CMjpgClientStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!m_pFilter->IsActive() && IsConnected()) {
        // The graph's clock, when it has one, is the time base of this streaming run.
        ComPtr<IReferenceClock> graphClock;
        if (FAILED(m_pFilter->GetSyncSource(graphClock.ReleaseAndGetAddressOf())))
            graphClock.Reset();
        CAutoLock time(&m_TimeLock);
        m_pStreamClock = std::move(graphClock);
        m_rtRunStart = 0;
        m_bRunning = false;
        m_evRun.Reset();
    }
    return CSourceStream::Active();
}

HRESULT CMjpgClientStream::Run(REFERENCE_TIME tStart) {
    {
        CAutoLock time(&m_TimeLock);
        m_rtRunStart = tStart;
    }
    m_bRunning = true;
    m_evRun.Set();
    return CBasePin::Run(tStart);
}

void CMjpgClientStream::StreamPaused() {
    m_bRunning = false;
    m_evRun.Reset();
}

// ---- streaming thread ----

HRESULT CMjpgClientStream::FillBuffer(IMediaSample* pSample) {
    m_streaming.Claim();
    if (!pSample) return E_POINTER;
    BYTE* pData = nullptr;
    pSample->GetPointer(&pData);
    const LONG cbData = pSample->GetSize();

    bool bLive = false;
    {
        CAutoLock lock(&m_TimeLock);
        bLive = bool(m_pStreamClock);
    }
    // A live source delivers nothing while the graph is paused: its stream time stands still.
    for (;;) {
        if (bLive) {
            const HRESULT hr = WaitForRun();
            if (hr != S_OK) return hr;
        }
        const HRESULT hr = WaitForPicture();
        if (hr != S_OK) return hr;
        if (!bLive || m_bRunning) break;
    }

    FrameStamp copied;
    if (m_pWorker && pData && cbData > 0)
        m_pWorker->CopyFrameAs(pData, DWORD(cbData), m_streamLayout, &copied);
    CountDelivered(copied);

    CAutoLock lock(&m_TimeLock);
    REFERENCE_TIME rtStart = 0, rtEnd = 0;
    StampTimes(copied, &rtStart, &rtEnd);
    pSample->SetTime(&rtStart, &rtEnd);
    pSample->SetSyncPoint(TRUE);
    return S_OK;
}

HRESULT CMjpgClientStream::WaitForPicture() {
    // Wait for a picture worth delivering: a camera picture not delivered yet, or, while there
    // is only a status picture (or none), the next tick of the frame interval. The wait ends
    // at once when the streaming thread gets a command.
    for (;;) {
        const REFERENCE_TIME rtInterval = m_rtFrameInterval.load();
        DWORD dwWaitMs = DWORD(rtInterval / 10000);
        const FrameStamp stamp = m_pWorker ? m_pWorker->GetFrameStamp() : FrameStamp{};
        if (stamp.llSerial != 0 && !stamp.bStatus) {
            if (stamp.llSerial != m_llDeliveredSerial) return S_OK;
        } else {
            if (!m_bDeliveredOne) return S_OK;
            const auto due = m_tLastDelivery + std::chrono::microseconds(rtInterval / 10);
            const auto now = Clock::now();
            if (now >= due) return S_OK;
            dwWaitMs = DWORD(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
        }
        HANDLE waits[2] = {GetRequestHandle(), m_pWorker ? m_pWorker->GetFrameEvent() : nullptr};
        const DWORD r = WaitForMultipleObjects(m_pWorker ? 2 : 1, waits, FALSE, dwWaitMs);
        if (r == WAIT_OBJECT_0) {
            DWORD dwCommand = 0;
            if (CheckRequest(&dwCommand) &&
                (dwCommand == DWORD(Command::Stop) || dwCommand == DWORD(Command::Exit)))
                return S_FALSE;
            return S_OK;
        }
        if (r == WAIT_FAILED) return S_OK;
    }
}

HRESULT CMjpgClientStream::WaitForRun() {
    while (!m_bRunning) {
        HANDLE waits[2] = {GetRequestHandle(), m_evRun};
        // Bounded, so a missed signal costs one period at most.
        const DWORD r = WaitForMultipleObjects(2, waits, FALSE, 1000);
        if (r == WAIT_OBJECT_0) {
            DWORD dwCommand = 0;
            if (CheckRequest(&dwCommand) &&
                (dwCommand == DWORD(Command::Stop) || dwCommand == DWORD(Command::Exit)))
                return S_FALSE;
            // Any other command is answered once this sample is out.
            return S_OK;
        }
        if (r == WAIT_FAILED) return S_OK;
    }
    return S_OK;
}

void CMjpgClientStream::StampTimes(const FrameStamp& stamp, REFERENCE_TIME* prtStart,
                                   REFERENCE_TIME* prtEnd) {
    const REFERENCE_TIME rtOffset = m_rtStreamOffset.load();
    if (!m_pStreamClock) {
        // No clock in the graph: the private clock's time since the streaming thread began,
        // each sample starting where the previous one ended.
        REFERENCE_TIME rtEnd = m_rtLastEnd;
        if (m_pClock) {
            REFERENCE_TIME now = 0;
            if (SUCCEEDED(m_pClock->GetTime(&now))) rtEnd = now - m_rtStartTime;
        }
        *prtStart = m_rtLastEnd + rtOffset;
        *prtEnd = rtEnd + rtOffset;
        m_rtLastEnd = rtEnd;
        return;
    }
    // A live source: the stream time at which the picture was captured, that is the graph
    // clock's time then minus the run's start. A camera picture was captured when the worker
    // made it current; a status picture repeated at the frame interval is captured now.
    REFERENCE_TIME now = 0;
    if (FAILED(m_pStreamClock->GetTime(&now))) now = m_rtRunStart;
    REFERENCE_TIME rtCaptured = now;
    if (stamp.llSerial != 0 && !stamp.bStatus) {
        const auto age =
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - stamp.tPublished);
        if (age.count() > 0) rtCaptured -= REFERENCE_TIME(age.count()) * 10;
    }
    // A picture from before the run (while paused) counts as captured at its start; times
    // always move on.
    REFERENCE_TIME rtStart = std::max<REFERENCE_TIME>(rtCaptured - m_rtRunStart, 0);
    if (m_bStampedOne && rtStart <= m_rtLastStart) rtStart = m_rtLastStart + 1;
    m_rtLastStart = rtStart;
    m_bStampedOne = true;
    *prtStart = rtStart + rtOffset;
    *prtEnd = rtStart + m_rtFrameInterval.load() + rtOffset;
}

void CMjpgClientStream::CountDelivered(const FrameStamp& stamp) {
    m_bDeliveredOne = true;
    m_tLastDelivery = Clock::now();
    m_llDeliveredSerial = stamp.llSerial;
    // Status pictures leave m_llLastCameraFrame alone, so camera pictures missed while one was
    // shown are still counted at the next camera picture.
    if (stamp.llSerial == 0 || stamp.bStatus) {
        ++m_llStatusDelivered;
        return;
    }
    ++m_llCameraDelivered;
    // Pictures numbered between the last one delivered and this one were replaced unseen.
    if (stamp.llCameraFrame > m_llLastCameraFrame + 1) {
        // After picture 10, picture 14 adds 3 to the count, for 11, 12 and 13.
        m_llDropped += stamp.llCameraFrame - m_llLastCameraFrame - 1;
        CAutoLock lock(&m_DroppedLock);
        // A gap longer than the ring writes only its newest numbers, as the older ones would be
        // overwritten at once. With room for 4, a jump from 10 to 20 would store 16 to 19.
        for (LONGLONG n = std::max(m_llLastCameraFrame + 1, stamp.llCameraFrame - kDroppedKept);
             n < stamp.llCameraFrame; ++n)
            m_alDropped[m_llDroppedRing++ % kDroppedKept] = LONG(n);
    }
    if (stamp.llCameraFrame > 0) m_llLastCameraFrame = stamp.llCameraFrame;
}

HRESULT CMjpgClientStream::OnThreadCreate() {
    m_streaming.Claim();
    CAutoLock lock(&m_TimeLock);
    OutputDebugStringA("OnThreadCreate called.\n");
    m_llDeliveredSerial = 0;
    m_llLastCameraFrame = 0;
    m_bDeliveredOne = false;
    m_llStatusDelivered = 0;
    m_llCameraDelivered = 0;
    m_llDropped = 0;
    {
        CAutoLock dropped(&m_DroppedLock);
        m_llDroppedRing = 0;
    }
    m_rtLastEnd = 0;
    m_rtStartTime = 0;
    m_rtLastStart = 0;
    m_bStampedOne = false;
    if (m_pClock) {
        REFERENCE_TIME now = 0;
        if (SUCCEEDED(m_pClock->GetTime(&now))) m_rtStartTime = now;
    }
    return S_OK;
}

HRESULT CMjpgClientStream::OnThreadStartPlay() {
    m_streaming.Claim();
    if (!m_pWorker) return S_OK;
    {
        // A consistent copy without the filter state lock, which the host may hold meanwhile.
        CAutoLock lock(&m_SettingsLock);
        HandSettingsToWorker(m_szCameraUrl, m_szUserName, m_szPassword, m_szStreamPath);
        // The connected type's frame, taken up by the worker at this run.
        m_streamLayout = m_connectedLayout;
        m_dwStreamFrameBytes =
            CaptureFrameBytes(m_streamLayout.width, m_streamLayout.height, m_streamLayout.bitCount);
        m_pWorker->SetFrameSize(m_streamLayout.width, m_streamLayout.height);
    }
    m_pWorker->CallWorker(CMD_RUN);
    return S_OK;
}

HRESULT CMjpgClientStream::OnThreadDestroy() {
    OutputDebugStringA("OnThreadDestroy Called\n");
    if (m_pWorker) {
        // Ends a network wait of the worker at once, so the stop never waits for the camera.
        m_pWorker->AbortConnection();
        // CMD_STOP ends the run but not the worker, which waits for the next CMD_RUN; CMD_EXIT is
        // left to the destructor.
        m_pWorker->CallWorker(CMD_STOP);
    }
    return S_OK;
}

void CMjpgClientStream::OnCameraState(void* pContext, LONG nState, DWORD dwLastError) {
    // The context is the pin registered with SetStateSink. The destructor ends the worker before
    // the pin goes away, so the pointer stays valid for these calls.
    auto* self = static_cast<CMjpgClientStream*>(pContext);
    self->m_pFilter->NotifyEvent(EC_TS_CAMERA_STATE, nState, LONG_PTR(dwLastError));
}

REFERENCE_TIME CMjpgClientStream::FrameIntervalOf(const AM_MEDIA_TYPE& mt) {
    if (!HasVideoInfo(mt)) return kFrameInterval;
    const REFERENCE_TIME rt =
        reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->AvgTimePerFrame;
    // A connecting type may carry no usable interval, so it is adjusted rather than refused: 0
    // becomes 1000000 and 50000 becomes 100000. SetFormat, by contrast, rejects values outside the
    // range.
    if (rt <= 0) return kFrameInterval;
    return std::clamp(rt, kMinFrameInterval, kMaxFrameInterval);
}

HRESULT CMjpgClientStream::Notify(IBaseFilter*, Quality q) {
    if (!m_pWorker) return S_OK;
    // Each message moves the worker's interval by one step: 40 becomes 41 on a flood with a
    // proportion below 1000, and 39 on a famine with one above it.
    DWORD interval = m_pWorker->m_dwSleepInterval.load();
    if (q.Type == Flood && q.Proportion < 1000) {
        if (interval > 1 && interval < 1000) m_pWorker->m_dwSleepInterval = interval + 1;
    } else if (q.Type == Famine && q.Proportion > 1000) {
        if (interval > 1 && interval < 1000) m_pWorker->m_dwSleepInterval = interval - 1;
    }
    return S_OK;
}

// ---- ISpecifyPropertyPages ----

HRESULT CMjpgClientStream::GetPages(CAUUID* pPages) {
    if (!pPages) return E_POINTER;
    pPages->cElems = 0;
    pPages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
    if (!pPages->pElems) return E_OUTOFMEMORY;
    pPages->cElems = 1;
    pPages->pElems[0] = CLSID_TsIpCamStreamProperties;
    return S_OK;
}

// ---- IMjpgClientStream ----

HRESULT CMjpgClientStream::GetSettings(WCHAR* pszCameraUrl, WCHAR* pszUserName, WCHAR* pszPassword,
                                       WCHAR* pszStreamPath) {
    if (!pszCameraUrl || !pszUserName || !pszPassword || !pszStreamPath) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    CopySettings(pszCameraUrl, pszUserName, pszPassword, pszStreamPath);
    // The documented second half of this call, which hosts and the Stream page use to make a
    // running camera take stored settings: the worker, if it streams, reconnects with them.
    if (m_pWorker) HandSettingsToWorker(pszCameraUrl, pszUserName, pszPassword, pszStreamPath);
    return S_OK;
}

void CMjpgClientStream::CopySettings(WCHAR* pszCameraUrl, WCHAR* pszUserName, WCHAR* pszPassword,
                                     WCHAR* pszStreamPath) {
    CAutoLock settings(&m_SettingsLock);
    StringCchCopyW(pszCameraUrl, TS_CAMERA_URL_CAPACITY, m_szCameraUrl);
    StringCchCopyW(pszUserName, TS_CAMERA_FIELD_CAPACITY, m_szUserName);
    StringCchCopyW(pszPassword, TS_CAMERA_FIELD_CAPACITY, m_szPassword);
    StringCchCopyW(pszStreamPath, TS_CAMERA_FIELD_CAPACITY, m_szStreamPath);
}

// ---- IMjpgCameraTls ----

std::string CMjpgClientStream::PinText() const {
    return m_strPin.empty() ? std::string() : "sha256:" + m_strPin;
}

HRESULT CMjpgClientStream::SetPinnedCertificate(const WCHAR* pszPin) {
    if (!pszPin) return E_POINTER;
    std::string pin;
    const std::string text = TsUtf16ToUtf8(pszPin);
    if (!text.empty() && !ParseCertificatePin(text, &pin)) return E_INVALIDARG;
    CAutoLock lock(&m_SettingsLock);
    m_strPin = pin;
    if (m_pWorker) m_pWorker->SetCertificateTrust(PinText(), m_strCaFile.c_str());
    return S_OK;
}

HRESULT CMjpgClientStream::GetPinnedCertificate(WCHAR* pszPin, ULONG cchPin) {
    if (!pszPin) return E_POINTER;
    if (cchPin < TS_CAMERA_PIN_CAPACITY) return E_INVALIDARG;
    CAutoLock lock(&m_SettingsLock);
    const TsWString text = TsUtf8ToUtf16(PinText());
    StringCchCopyW(pszPin, cchPin, text.c_str());
    return S_OK;
}

HRESULT CMjpgClientStream::SetCaFile(const WCHAR* pszPath) {
    if (!pszPath) return E_POINTER;
    if (TsWStringView(pszPath).size() >= TS_CAMERA_URL_CAPACITY) return E_INVALIDARG;
    CAutoLock lock(&m_SettingsLock);
    m_strCaFile = pszPath;
    if (m_pWorker) m_pWorker->SetCertificateTrust(PinText(), m_strCaFile.c_str());
    return S_OK;
}

HRESULT CMjpgClientStream::GetCaFile(WCHAR* pszPath, ULONG cchPath) {
    if (!pszPath) return E_POINTER;
    if (cchPath == 0) return E_INVALIDARG;
    CAutoLock lock(&m_SettingsLock);
    lstrcpynW(pszPath, m_strCaFile.c_str(), int(std::min<ULONG>(cchPath, 0x7FFFFFFF)));
    return S_OK;
}

void CMjpgClientStream::HandSettingsToWorker(LPCWSTR pszUrl, LPCWSTR pszUserName,
                                             LPCWSTR pszPassword, LPCWSTR pszStreamPath) {
    // Parsed once here for both the credentials rule and the worker, which carries the parts.
    CameraEndpoint camera = CameraEndpoint::Parse(pszUrl, pszStreamPath);
    const bool send = m_defaults.IsBuiltInCamera(camera) ||
                      !m_defaults.AreBuiltInCredentials(pszUserName, pszPassword);
    m_pWorker->SetCamera(std::move(camera), pszUserName, pszPassword, send);
}

HRESULT CMjpgClientStream::SetSettings(const WCHAR* pszCameraUrl, const WCHAR* pszUserName,
                                       const WCHAR* pszPassword, const WCHAR* pszStreamPath) {
    if (!pszCameraUrl || !pszUserName || !pszPassword || !pszStreamPath) return E_POINTER;
    // All four strings are checked before any is copied, so a refusal leaves the old settings
    // whole.
    if (!Fits(pszCameraUrl, TS_CAMERA_URL_CAPACITY) ||
        !Fits(pszStreamPath, TS_CAMERA_FIELD_CAPACITY) ||
        !Fits(pszUserName, TS_CAMERA_FIELD_CAPACITY) ||
        !Fits(pszPassword, TS_CAMERA_FIELD_CAPACITY))
        return E_INVALIDARG;
    CAutoLock lock(m_pFilter->pStateLock());
    CAutoLock settings(&m_SettingsLock);
    StringCchCopyW(m_szCameraUrl, TS_CAMERA_URL_CAPACITY, pszCameraUrl);
    StringCchCopyW(m_szStreamPath, TS_CAMERA_FIELD_CAPACITY, pszStreamPath);
    StringCchCopyW(m_szUserName, TS_CAMERA_FIELD_CAPACITY, pszUserName);
    StringCchCopyW(m_szPassword, TS_CAMERA_FIELD_CAPACITY, pszPassword);
    // The worker is not told here. It gets the new values at the next OnThreadStartPlay or
    // GetSettings call.
    return S_OK;
}

HRESULT CMjpgClientStream::UseAlternateUrl() {
    CAutoLock lock(m_pFilter->pStateLock());
    CAutoLock settings(&m_SettingsLock);
    // Only the address changes; user name, password and stream path stay as they are, and the
    // worker learns of it later, as with SetSettings.
    StringCchCopyW(m_szCameraUrl, TS_CAMERA_URL_CAPACITY, m_defaults.szAlternateUrl);
    return S_OK;
}

// ---- IAMStreamConfig ----

HRESULT CMjpgClientStream::SetFormat(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    // Only a type the pin delivers: its frame (CheckMediaType), as a VIDEOINFOHEADER, with a
    // frame interval within the capability's range. Anything else changes nothing.
    CMediaType given;
    if (FAILED(given.Set(*pmt))) return E_OUTOFMEMORY;
    if (CheckMediaType(&given) != S_OK || *given.FormatType() != FORMAT_VideoInfo)
        return VFW_E_INVALIDMEDIATYPE;
    const REFERENCE_TIME rtInterval =
        reinterpret_cast<const VIDEOINFOHEADER*>(given.Format())->AvgTimePerFrame;
    if (rtInterval < kMinFrameInterval || rtInterval > kMaxFrameInterval)
        return VFW_E_INVALIDMEDIATYPE;
    {
        CAutoLock lock(m_pFilter->pStateLock());
        m_mt = given;
        // The connection takes these up when it is made (again) with the offered type.
        m_rtChosenInterval = rtInterval;
        const BITMAPINFOHEADER* bmi = HEADER(m_mt.Format());
        m_bChosenTopDown = bmi->biHeight < 0;
        m_lChosenWidth = bmi->biWidth;
        m_lChosenHeight = bmi->biHeight < 0 ? -bmi->biHeight : bmi->biHeight;
        m_wChosenBitCount = bmi->biBitCount;
    }
    ComPtr<IPin> peer;
    if (SUCCEEDED(ConnectedTo(peer.ReleaseAndGetAddressOf())) && peer) {
        peer.Reset();
        FILTER_INFO info{};
        if (SUCCEEDED(m_pParent->QueryFilterInfo(&info)) && info.pGraph) {
            const ComPtr<IFilterGraph> graph = ComPtr<IFilterGraph>::Attach(info.pGraph);
            graph->Reconnect(static_cast<IPin*>(this));
        }
    }
    return S_OK;
}

HRESULT CMjpgClientStream::GetFormat(AM_MEDIA_TYPE** ppmt) {
    if (!ppmt) return E_POINTER;
    // The caller receives its own copy, format block included, and frees it with DeleteMediaType.
    CAutoLock lock(m_pFilter->pStateLock());
    *ppmt = CreateMediaType(&m_mt);
    return *ppmt ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMjpgClientStream::GetNumberOfCapabilities(int* piCount, int* piSize) {
    if (!piCount || !piSize) return E_POINTER;
    *piCount = CaptureCapabilityCount();
    *piSize = sizeof(VIDEO_STREAM_CONFIG_CAPS);
    return S_OK;
}

HRESULT CMjpgClientStream::GetStreamCaps(int iIndex, AM_MEDIA_TYPE** ppmt, BYTE* pSCC) {
    if (!ppmt || !pSCC) return E_POINTER;
    if (iIndex < 0) return E_INVALIDARG;
    // Past the last capability: S_FALSE, nothing written, so an enumeration ends there.
    const CaptureCapability* cap = CaptureCapabilityAt(iIndex);
    if (!cap) return S_FALSE;
    AM_MEDIA_TYPE* pmt = nullptr;
    {
        CAutoLock lock(m_pFilter->pStateLock());
        pmt = CreateMediaType(&m_mt);
    }
    if (!pmt) return E_OUTOFMEMORY;
    pmt->majortype = MEDIATYPE_Video;
    pmt->subtype = cap->wBitCount == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24;
    pmt->formattype = FORMAT_VideoInfo;
    pmt->bTemporalCompression = FALSE;
    // Fixed-size, like the samples the pin delivers, so this type passes SetFormat and
    // CheckMediaType as it stands.
    pmt->bFixedSizeSamples = TRUE;
    auto* pvi = reinterpret_cast<VIDEOINFOHEADER*>(pmt->pbFormat);
    pvi->rcSource = RECT{};
    pvi->rcTarget = RECT{};
    BITMAPINFOHEADER& bmi = pvi->bmiHeader;
    bmi.biSize = sizeof(BITMAPINFOHEADER);
    // A range offers its largest size; a host sets any other size the range describes.
    bmi.biWidth = cap->lMaxWidth;
    bmi.biHeight = cap->lMaxHeight;
    bmi.biPlanes = 1;
    bmi.biBitCount = cap->wBitCount;
    bmi.biCompression = BI_RGB;
    bmi.biSizeImage = GetBitmapSize(&bmi);
    bmi.biClrImportant = 0;
    pmt->lSampleSize = bmi.biSizeImage;
    // Shrink the format block to the VIDEOINFOHEADER itself; the copy holds at least that.
    pmt->cbFormat = sizeof(VIDEOINFOHEADER);

    const bool fixed = cap->lGranularityX == 0;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    caps.guid = FORMAT_VideoInfo;
    caps.VideoStandard = 0;
    caps.InputSize = {cap->lMaxWidth, cap->lMaxHeight};
    caps.MinCroppingSize = {cap->lMinWidth, cap->lMinHeight};
    caps.MaxCroppingSize = {cap->lMaxWidth, cap->lMaxHeight};
    caps.CropGranularityX = fixed ? cap->lMinWidth : cap->lGranularityX;
    caps.CropGranularityY = fixed ? cap->lMinHeight : cap->lGranularityY;
    caps.MinOutputSize = {cap->lMinWidth, cap->lMinHeight};
    caps.MaxOutputSize = {cap->lMaxWidth, cap->lMaxHeight};
    caps.OutputGranularityX = cap->lGranularityX;
    caps.OutputGranularityY = cap->lGranularityY;
    caps.MinFrameInterval = kMinFrameInterval;
    caps.MaxFrameInterval = kMaxFrameInterval;
    // A frame's bits at 0.2 and at 50 frames a second (368640 and 92160000 at 320 x 240 RGB24).
    const LONGLONG minBits = LONGLONG(cap->lMinWidth) * cap->lMinHeight * cap->wBitCount;
    const LONGLONG maxBits = LONGLONG(cap->lMaxWidth) * cap->lMaxHeight * cap->wBitCount;
    caps.MinBitsPerSecond = LONG(std::min<LONGLONG>(minBits / 5, 0x7FFFFFFF));
    caps.MaxBitsPerSecond = LONG(std::min<LONGLONG>(maxBits * 50, 0x7FFFFFFF));
    std::memcpy(pSCC, &caps, sizeof caps);
    *ppmt = pmt;
    return S_OK;
}

// ---- IKsPropertySet ----

HRESULT CMjpgClientStream::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) {
    // The pin category is read-only, in line with QuerySupported, which reports get support alone.
    return E_NOTIMPL;
}

HRESULT CMjpgClientStream::Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID, DWORD, LPVOID pPropData,
                               DWORD cbPropData, DWORD* pcbReturned) {
    if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (!pPropData && !pcbReturned) return E_POINTER;
    // The size is reported before the buffer is checked. A null buffer is thus a size query, and a
    // buffer of 8 bytes fails with E_UNEXPECTED but still learns that 16 are needed.
    if (pcbReturned) *pcbReturned = sizeof(GUID);
    if (!pPropData) return S_OK;
    if (cbPropData < sizeof(GUID)) return E_UNEXPECTED;
    std::memcpy(pPropData, &PIN_CATEGORY_CAPTURE, sizeof(GUID));
    return S_OK;
}

HRESULT CMjpgClientStream::QuerySupported(REFGUID guidPropSet, DWORD dwPropID,
                                          DWORD* pTypeSupport) {
    if (guidPropSet != AMPROPSETID_Pin) return E_PROP_SET_UNSUPPORTED;
    if (dwPropID != AMPROPERTY_PIN_CATEGORY) return E_PROP_ID_UNSUPPORTED;
    if (pTypeSupport) *pTypeSupport = KSPROPERTY_SUPPORT_GET;
    return S_OK;
}

// ---- IAMDroppedFrames ----

HRESULT CMjpgClientStream::GetNumDropped(LONG* plDropped) {
    // The 64-bit count is capped, so 3000000000 is reported as 2147483647 instead of turning
    // negative.
    if (!plDropped) return E_POINTER;
    *plDropped = LONG(std::min<LONGLONG>(m_llDropped.load(), 0x7FFFFFFF));
    return S_OK;
}

HRESULT CMjpgClientStream::GetNumNotDropped(LONG* plNotDropped) {
    // Counts camera pictures only; status pictures are reported by GetStatus.
    if (!plNotDropped) return E_POINTER;
    *plNotDropped = LONG(std::min<LONGLONG>(m_llCameraDelivered.load(), 0x7FFFFFFF));
    return S_OK;
}

HRESULT CMjpgClientStream::GetDroppedInfo(LONG lSize, LONG* plArray, LONG* plNumCopied) {
    if (!plArray || !plNumCopied) return E_POINTER;
    if (lSize <= 0) return E_INVALIDARG;
    CAutoLock lock(&m_DroppedLock);
    // The newest numbers are returned, oldest of them first. With room for 4, six numbers written
    // and lSize 3, the loop reads slots 3, 0 and 1, which hold the fourth, fifth and sixth.
    const LONGLONG kept = std::min<LONGLONG>(m_llDroppedRing, kDroppedKept);
    const LONGLONG count = std::min<LONGLONG>(kept, lSize);
    for (LONGLONG i = 0; i < count; ++i)
        plArray[i] = m_alDropped[(m_llDroppedRing - count + i) % kDroppedKept];
    *plNumCopied = LONG(count);
    return S_OK;
}

HRESULT CMjpgClientStream::GetAverageFrameSize(LONG* plAverageSize) {
    if (!plAverageSize) return E_POINTER;
    // Every sample carries one whole frame.
    *plAverageSize = m_llCameraDelivered.load() + m_llStatusDelivered.load() > 0
                         ? LONG(m_dwStreamFrameBytes.load())
                         : 0;
    return S_OK;
}

// ---- IAMPushSource ----

HRESULT CMjpgClientStream::GetLatency(REFERENCE_TIME* prtLatency) {
    if (!prtLatency) return E_POINTER;
    // A picture is delivered as it arrives: at most one frame interval late.
    *prtLatency = m_rtFrameInterval.load();
    return S_OK;
}

HRESULT CMjpgClientStream::GetPushSourceFlags(ULONG* pFlags) {
    if (!pFlags) return E_POINTER;
    ComPtr<IReferenceClock> graphClock;
    if (FAILED(m_pFilter->GetSyncSource(graphClock.ReleaseAndGetAddressOf()))) graphClock.Reset();
    *pFlags = graphClock ? 0 : AM_PUSHSOURCECAPS_PRIVATE_CLOCK;
    return S_OK;
}

HRESULT CMjpgClientStream::SetPushSourceFlags(ULONG) {
    return E_NOTIMPL;
}

HRESULT CMjpgClientStream::SetStreamOffset(REFERENCE_TIME rtOffset) {
    m_rtStreamOffset = rtOffset;
    return S_OK;
}

HRESULT CMjpgClientStream::GetStreamOffset(REFERENCE_TIME* prtOffset) {
    if (!prtOffset) return E_POINTER;
    *prtOffset = m_rtStreamOffset.load();
    return S_OK;
}

HRESULT CMjpgClientStream::GetMaxStreamOffset(REFERENCE_TIME* prtMaxOffset) {
    if (!prtMaxOffset) return E_POINTER;
    *prtMaxOffset = m_rtMaxStreamOffset.load();
    return S_OK;
}

HRESULT CMjpgClientStream::SetMaxStreamOffset(REFERENCE_TIME rtMaxOffset) {
    m_rtMaxStreamOffset = rtMaxOffset;
    return S_OK;
}

// ---- IMjpgCameraStatus ----

HRESULT CMjpgClientStream::GetStatus(LONG* pState, DWORD* pLastError, LONGLONG* pFramesFromCamera,
                                     LONGLONG* pStatusFramesDelivered) {
    if (pState)
        *pState = m_pWorker ? m_pWorker->GetConnectionState() : TS_CAMERA_STATE_INITIALIZING;
    if (pLastError) *pLastError = m_pWorker ? m_pWorker->GetLastErrorCode() : 0;
    if (pFramesFromCamera) *pFramesFromCamera = m_pWorker ? m_pWorker->GetCameraFrameCount() : 0;
    if (pStatusFramesDelivered) *pStatusFramesDelivered = m_llStatusDelivered.load();
    return S_OK;
}

HRESULT CMjpgClientStream::GetStatusText(WCHAR* pszState, ULONG cchState, WCHAR* pszError,
                                         ULONG cchError) {
    if ((pszState && cchState == 0) || (pszError && cchError == 0)) return E_INVALIDARG;
    const LONG state = m_pWorker ? m_pWorker->GetConnectionState() : TS_CAMERA_STATE_INITIALIZING;
    const DWORD error = m_pWorker ? m_pWorker->GetLastErrorCode() : 0;
    if (pszState) StringCchCopyW(pszState, cchState, StatusStateText(state));
    if (pszError) StringCchCopyW(pszError, cchError, error ? MjpgReaderErrorText(error) : WSTR(""));
    return S_OK;
}

// ---- IMjpgCameraStatus2 ----

HRESULT CMjpgClientStream::GetHttpStatus(LONG* pStatusCode, WCHAR* pszReason, ULONG cchReason) {
    if (pszReason && cchReason == 0) return E_INVALIDARG;
    const CameraLinkFacts facts = m_pWorker ? m_pWorker->GetLinkFacts() : CameraLinkFacts();
    if (pStatusCode) *pStatusCode = facts.nHttpStatus;
    if (pszReason) StringCchCopyW(pszReason, cchReason, facts.strReason.c_str());
    return S_OK;
}

HRESULT CMjpgClientStream::GetAuthScheme(DWORD* pdwScheme, WCHAR* pszAlgorithm,
                                         ULONG cchAlgorithm) {
    if (pszAlgorithm && cchAlgorithm == 0) return E_INVALIDARG;
    const CameraLinkFacts facts = m_pWorker ? m_pWorker->GetLinkFacts() : CameraLinkFacts();
    if (pdwScheme) *pdwScheme = facts.dwAuthScheme;
    if (pszAlgorithm) StringCchCopyW(pszAlgorithm, cchAlgorithm, facts.strAuthAlgorithm.c_str());
    return S_OK;
}

HRESULT CMjpgClientStream::GetReconnectCount(LONGLONG* pllReconnections) {
    if (pllReconnections)
        *pllReconnections = m_pWorker ? m_pWorker->GetLinkFacts().llReconnections : 0;
    return S_OK;
}

HRESULT CMjpgClientStream::GetCameraPicture(LONG* plWidth, LONG* plHeight,
                                            double* pdPicturesPerSecond) {
    const CameraLinkFacts facts = m_pWorker ? m_pWorker->GetLinkFacts() : CameraLinkFacts();
    if (plWidth) *plWidth = facts.nPictureWidth;
    if (plHeight) *plHeight = facts.nPictureHeight;
    if (pdPicturesPerSecond) *pdPicturesPerSecond = facts.dPicturesPerSecond;
    return S_OK;
}

HRESULT CMjpgClientStream::GetServerCertificate(WCHAR* pszSha256, ULONG cchSha256,
                                                LONG* plVerification, DWORD* pdwVerifyError) {
    if (pszSha256 && cchSha256 == 0) return E_INVALIDARG;
    const CameraLinkFacts facts = m_pWorker ? m_pWorker->GetLinkFacts() : CameraLinkFacts();
    if (pszSha256) StringCchCopyW(pszSha256, cchSha256, facts.tls.strSha256.c_str());
    if (plVerification) *plVerification = facts.tls.nVerification;
    if (pdwVerifyError) *pdwVerifyError = facts.tls.dwVerifyError;
    return S_OK;
}
