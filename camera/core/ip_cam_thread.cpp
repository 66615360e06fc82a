// ipCamThread: command loop, connection steps, frame decoding and status pictures.
#include <tscamera/capture_formats.h>
#include <tscamera/frame_decoder.h>
#include <tscamera/ip_cam_thread.h>
#include <tscamera/status_frame.h>
#include <tscom/strings.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "jpeg_picture_size.h"

using namespace Gdiplus;

namespace {

// The sleep interval a new reader starts with; quality control moves it from there.
constexpr DWORD kStartSleepInterval = 30;

// The pause before a streaming step. It paces connection attempts, and frame reads only once a
// downstream flood has raised the interval above its start value. A fixed pause before every
// read would leave pictures waiting in the socket (the read waits for the camera by itself):
// an unpaced camera was held to 33 pictures a second, and a 25 fps one kept 10 ms a picture.
void PauseBeforeStep(DWORD interval, bool reconnecting) {
    if (reconnecting || interval > kStartSleepInterval) Sleep(interval);
}

// True when src fits capacity characters with its terminator.
bool Fits(LPCWSTR src, size_t capacity) {
    size_t length = 0;
    return StringCchLengthW(src, capacity, &length) == S_OK;
}

}  // namespace

ipCamThread::ipCamThread(HRESULT* phr) : CAMThread(phr) {
    m_hFrameTaken = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if ((!m_frame.Ok() || !m_hFrameTaken) && phr) *phr = E_OUTOFMEMORY;
    GpBitmap* canvas = nullptr;
    if (GdipCreateBitmapFromScan0(CAMERA_FRAME_WIDTH, CAMERA_FRAME_HEIGHT, 0, PixelFormat24bppRGB,
                                  nullptr, &canvas) == Ok)
        m_pCanvas.reset(canvas);
}

ipCamThread::~ipCamThread() {
    // The owner normally sent CMD_EXIT already; the thread must not outlive this object.
    // (CallWorker returns at once when the thread has ended already.)
    if (ThreadExists()) {
        AbortConnection();
        CallWorker(CMD_EXIT);
        Close();
    }
    m_frame.WaitForReaders();
    if (m_hFrameTaken) CloseHandle(m_hFrameTaken);
    {
        CAutoLock lock(&m_ReaderLock);
        m_pReader.reset();
    }
}

HRESULT ipCamThread::SetCameraSettings(LPCWSTR pszUrl, LPCWSTR pszUserName, LPCWSTR pszPassword,
                                       LPCWSTR pszStreamPath, bool bSendCredentials) {
    if (!pszUrl || !pszUserName || !pszPassword || !pszStreamPath) return E_POINTER;
    if (!Fits(pszUrl, TS_CAMERA_URL_CAPACITY) || !Fits(pszUserName, TS_CAMERA_FIELD_CAPACITY) ||
        !Fits(pszPassword, TS_CAMERA_FIELD_CAPACITY) ||
        !Fits(pszStreamPath, TS_CAMERA_FIELD_CAPACITY))
        return E_INVALIDARG;
    return SetCamera(CameraEndpoint::Parse(pszUrl, pszStreamPath), pszUserName, pszPassword,
                     bSendCredentials);
}

HRESULT ipCamThread::SetCamera(CameraEndpoint camera, LPCWSTR pszUserName, LPCWSTR pszPassword,
                               bool bSendCredentials) {
    if (!pszUserName || !pszPassword) return E_POINTER;
    if (!Fits(pszUserName, TS_CAMERA_FIELD_CAPACITY) ||
        !Fits(pszPassword, TS_CAMERA_FIELD_CAPACITY))
        return E_INVALIDARG;
    CAutoLock lock(&m_SettingsLock);
    m_camera = std::move(camera);
    StringCchCopyW(m_szUserName, TS_CAMERA_FIELD_CAPACITY, pszUserName);
    StringCchCopyW(m_szPassword, TS_CAMERA_FIELD_CAPACITY, pszPassword);
    m_bSendCredentials = bSendCredentials;
    m_bSettingsChanged = true;
    return S_OK;
}

void ipCamThread::SetCertificateTrust(const std::string& pin, LPCWSTR pszCaFile) {
    CAutoLock lock(&m_SettingsLock);
    m_strPin = pin;
    m_strCaFile = pszCaFile ? pszCaFile : WSTR("");
    m_bSettingsChanged = true;
}

void ipCamThread::AbortConnection() {
    CAutoLock lock(&m_ReaderLock);
    m_bAborting = true;
    if (m_pReader) m_pReader->Abort();
    if (m_hFrameTaken) SetEvent(m_hFrameTaken);  // ends a hand-off wait
}

HRESULT ipCamThread::SetFrameSize(INT width, INT height) {
    if (width < 1 || height < 1 || width > 8192 || height > 8192) return E_INVALIDARG;
    CAutoLock lock(&m_SettingsLock);
    m_nNextWidth = width;
    m_nNextHeight = height;
    return S_OK;
}

void ipCamThread::ApplyFrameSize() {
    INT width = 0, height = 0;
    {
        CAutoLock lock(&m_SettingsLock);
        width = m_nNextWidth;
        height = m_nNextHeight;
    }
    if (width == m_nFrameWidth && height == m_nFrameHeight) return;
    GpBitmap* canvas = nullptr;
    if (GdipCreateBitmapFromScan0(width, height, 0, PixelFormat24bppRGB, nullptr, &canvas) != Ok)
        canvas = nullptr;
    m_pCanvas.reset(canvas);
    m_nFrameWidth = width;
    m_nFrameHeight = height;
}

bool ipCamThread::SettingsChanged() {
    CAutoLock lock(&m_SettingsLock);
    return m_bSettingsChanged;
}

void ipCamThread::SetState(LONG nState) {
    if (m_nState.exchange(nState) == nState) return;
    if (m_pStateSink) m_pStateSink(m_pStateContext, nState, m_dwLastError.load());
}

void ipCamThread::NoteLastError() {
    const MjpgReader* reader = Reader();
    m_dwLastError = reader ? reader->GetErrorCode() : 0;
}

CameraLinkFacts ipCamThread::GetLinkFacts() {
    CAutoLock lock(&m_FactsLock);
    return m_facts;
}

void ipCamThread::NoteResponse() {
    const MjpgReader* reader = Reader();
    if (!reader) return;
    CAutoLock lock(&m_FactsLock);
    m_facts.llReconnections = m_llConnectAttempts > 1 ? m_llConnectAttempts - 1 : 0;
    // A connection that got no response keeps the last response's status.
    if (reader->GetStatusCode() != 0) {
        m_facts.nHttpStatus = reader->GetStatusCode();
        m_facts.strReason = reader->GetReason();
    }
    m_facts.dwAuthScheme = reader->GetAuthScheme();
    m_facts.strAuthAlgorithm = reader->GetAuthAlgorithm();
    m_facts.tls = reader->GetTlsFacts();
}

void ipCamThread::NotePicture(const BYTE* pImage, DWORD cbImage) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point now = Clock::now();
    m_aPictureTimes[m_nPictureTimes % kRateWindow] = now;
    ++m_nPictureTimes;
    const int count = std::min(m_nPictureTimes, kRateWindow);
    const int oldest = m_nPictureTimes <= kRateWindow ? 0 : m_nPictureTimes % kRateWindow;
    const double seconds = std::chrono::duration<double>(now - m_aPictureTimes[oldest]).count();
    LONG width = 0, height = 0;
    const bool sized = JpegPictureSize(pImage, cbImage, &width, &height);
    CAutoLock lock(&m_FactsLock);
    if (sized) {
        m_facts.nPictureWidth = width;
        m_facts.nPictureHeight = height;
    }
    if (count > 1 && seconds > 0) m_facts.dPicturesPerSecond = (count - 1) / seconds;
}

bool ipCamThread::CopyFrame(BYTE* pDest, DWORD cbDest, FrameStamp* pStamp, bool bTopDown) {
    return CopyRows(pDest, cbDest, 0, 0, 0, 24, bTopDown, pStamp);
}

bool ipCamThread::CopyFrameAs(BYTE* pDest, DWORD cbDest, const FrameLayout& layout,
                              FrameStamp* pStamp) {
    if (layout.width <= 0 || layout.height <= 0 || (layout.bitCount != 24 && layout.bitCount != 32))
        return false;
    return CopyRows(pDest, cbDest, layout.width, layout.height,
                    CaptureRowBytes(layout.width, layout.bitCount), layout.bitCount,
                    layout.bTopDown, pStamp);
}

bool ipCamThread::CopyRows(BYTE* pDest, DWORD cbDest, INT wantWidth, INT wantHeight,
                           DWORD dwRowBytes, WORD bitCount, bool bTopDown, FrameStamp* pStamp) {
    if (!pDest) return false;
    bool copied = false;
    FrameStamp stamp;
    m_frame.ReadCurrent([&](GpBitmap* pCurrent, const FrameStamp& current) {
        stamp = current;
        if (pStamp) *pStamp = current;
        if (pCurrent) {
            UINT width = 0, height = 0;
            GdipGetImageWidth(pCurrent, &width);
            GdipGetImageHeight(pCurrent, &height);
            const size_t pixelBytes = size_t(width) * 3;
            const size_t rowBytes = dwRowBytes ? dwRowBytes : size_t(width) * (bitCount / 8);
            const bool sized =
                wantWidth == 0 || (INT(width) == wantWidth && INT(height) == wantHeight);
            Rect all(0, 0, INT(width), INT(height));
            BitmapData data{};
            if (sized && rowBytes * height <= cbDest &&
                GdipBitmapLockBits(pCurrent, &all, ImageLockModeRead, PixelFormat24bppRGB, &data) ==
                    Ok) {
                const BYTE* pSrc = static_cast<const BYTE*>(data.Scan0);
                if (bitCount == 24 && !bTopDown && data.Stride == INT(rowBytes)) {
                    // The same rows in the same order: one block copy.
                    std::memcpy(pDest, pSrc, rowBytes * height);
                } else {
                    for (UINT y = 0; y < height; ++y) {
                        const BYTE* s = pSrc + ptrdiff_t(y) * data.Stride;
                        BYTE* d = pDest + (bTopDown ? height - 1 - y : y) * rowBytes;
                        if (bitCount == 24) {
                            std::memcpy(d, s, pixelBytes);
                            // DWORD-aligned rows: the padding is zero, not left-over bytes.
                            std::memset(d + pixelBytes, 0, rowBytes - pixelBytes);
                        } else {
                            for (UINT x = 0; x < width; ++x, s += 3, d += 4) {
                                d[0] = s[0];
                                d[1] = s[1];
                                d[2] = s[2];
                                d[3] = 0xFF;
                            }
                        }
                    }
                }
                GdipBitmapUnlockBits(pCurrent, &data);
                copied = true;
            }
        }
    });
    if (copied) {
        m_tLastCopy = std::chrono::steady_clock::now().time_since_epoch().count();
        if (!stamp.bStatus) {
            m_llTakenSerial = stamp.llSerial;
            if (m_hFrameTaken) SetEvent(m_hFrameTaken);
        }
    }
    return copied;
}

void ipCamThread::WaitForHandOff(std::chrono::steady_clock::duration read) {
    using Clock = std::chrono::steady_clock;
    if (read < std::chrono::milliseconds(kAheadMs)) return;
    // Nothing the consumer would miss without a current camera picture.
    const LONGLONG current =
        m_frame.ReadCurrent([](GpBitmap* pCurrent, const FrameStamp& stamp) -> LONGLONG {
            return pCurrent && !stamp.bStatus ? stamp.llSerial : 0;
        });
    if (current == 0) return;
    const Clock::time_point start = Clock::now();
    if (m_llTakenSerial.load() >= current || start < m_tNoWaitUntil) return;
    const Clock::time_point lastCopy{Clock::duration(m_tLastCopy.load())};
    if (start - lastCopy > std::chrono::milliseconds(kConsumerActiveMs)) return;
    const Clock::time_point deadline = start + std::chrono::milliseconds(kHandOffMs);
    while (m_llTakenSerial.load() < current && !m_bAborting) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            m_tNoWaitUntil = now + std::chrono::milliseconds(kNoWaitAfterMissMs);
            return;
        }
        WaitForSingleObject(
            m_hFrameTaken,
            DWORD(std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count()));
    }
}

DWORD ipCamThread::ThreadProc() {
    m_worker.Claim();
    bool bStreaming = false;
    for (;;) {
        DWORD dwRequest = 0;
        // After an abort nothing is read until the stop that follows it: wait for it.
        if (bStreaming && !m_bAborting) {
            PauseBeforeStep(m_dwSleepInterval.load(), m_bReconnect);
            // New settings are applied between steps, never while the reader is in use.
            if (SettingsChanged()) StartReader();
            ProcessNextFrame();
            // A call ended by a stop's abort is no failure of the camera.
            if (!m_bAborting) NoteLastError();
            if (!CheckRequest(&dwRequest)) continue;
        } else {
            dwRequest = GetRequest();
        }
        OutputDebugStringA("Got Message...");
        switch (dwRequest) {
            case CMD_INIT:
                Reply(0);
                OutputDebugStringA("CMD_INIT\n");
                break;
            case CMD_RUN:
                m_frame.RestartCameraCount();
                {
                    CAutoLock lock(&m_FactsLock);
                    m_facts = CameraLinkFacts();
                }
                m_llConnectAttempts = 0;
                m_bAborting = false;
                ApplyFrameSize();
                StartReader();
                Reply(0);
                bStreaming = true;
                OutputDebugStringA("CMD_RUN\n");
                break;
            case CMD_STOP:
                // The reply comes after any copy of the current frame in progress.
                m_frame.WaitForReaders();
                {
                    CAutoLock lock(&m_ReaderLock);
                    m_pReader.reset();
                }
                m_bAborting = false;
                bStreaming = false;
                Reply(0);
                OutputDebugStringA("CMD_STOP\n");
                break;
            case CMD_EXIT:
                Reply(0);
                OutputDebugStringA("CMD_EXIT\n");
                OutputDebugStringA("Thread exiting\n");
                return 1;
            default:
                Reply(1);
                break;
        }
    }
}

void ipCamThread::StartReader() {
    {
        CAutoLock lock(&m_ReaderLock);
        m_pReader.reset();
    }
    auto reader = std::make_unique<MjpgReader>();
    {
        CAutoLock lock(&m_SettingsLock);
        reader->SetCamera(m_camera);
        if (m_bSendCredentials) reader->SetCredentials(m_szUserName, m_szPassword);
        reader->SetPinnedCertificate(m_strPin);
        reader->SetCaFile(m_strCaFile.c_str());
        m_bSettingsChanged = false;
    }
    {
        // A reader built while a stop is on its way is aborted before it can connect.
        CAutoLock lock(&m_ReaderLock);
        if (m_bAborting) reader->Abort();
        m_pReader = std::move(reader);
    }
    m_dwLastError = 0;
    m_dwSleepInterval = kStartSleepInterval;
    ShowStatus();
    m_bReconnect = true;
}

bool ipCamThread::ConnectCamera() {
    MjpgReader* reader = Reader();
    SetState(TS_CAMERA_STATE_CONNECTING);
    if (!reader->Connect()) {
        reader->Close();
        return false;
    }
    SetState(TS_CAMERA_STATE_CONNECTION);
    if (!reader->ParseHeaders()) {
        reader->Close();
        return false;
    }
    SetState(TS_CAMERA_STATE_INIT_READER);
    const bool found = reader->FindBoundary();
    reader->ClearAfterMarker();
    // From here on a failure is one of reading frames.
    if (found) SetState(TS_CAMERA_STATE_READING);
    return found;
}

OwnedBitmap ipCamThread::DecodeFrame(const BYTE* pImage, DWORD cbImage) {
    return OwnedBitmap(DecodeCameraFrame(pImage, cbImage, m_nFrameWidth, m_nFrameHeight));
}

void ipCamThread::ProcessNextFrame() {
    // A stop is on its way: the current frame stays, nothing connects.
    if (m_bAborting) return;
    if (m_bReconnect) {
        ++m_llConnectAttempts;
        m_nPictureTimes = 0;
        m_bReconnect = !ConnectCamera();
        NoteResponse();
        if (m_bReconnect) {
            if (m_bAborting) return;  // the stop ended the attempt
            NoteLastError();
            ShowStatus();
            Sleep(500);
            return;
        }
    }
    DWORD cbImage = 0;
    const auto readStart = std::chrono::steady_clock::now();
    const std::unique_ptr<BYTE[]> pImage = Reader()->ReadNextFrame(&cbImage);
    const auto read = std::chrono::steady_clock::now() - readStart;
    if (!pImage || cbImage == 0) {
        m_bReconnect = true;
        if (!m_bAborting) ShowStatus();
        return;
    }

    // Decoding holds no lock, so the consumer copies the previous frame meanwhile; the gate and
    // the worker lock are taken only to swap the finished frame in.
    NotePicture(pImage.get(), cbImage);
    OwnedBitmap pFrame = DecodeFrame(pImage.get(), cbImage);
    if (pFrame) {
        WaitForHandOff(read);
        m_frame.Publish(std::move(pFrame), false);
        return;
    }
    // Not a decodable JPEG (or no memory): the connection is made anew.
    ShowStatus();
    m_bReconnect = true;
}

LPCWSTR ipCamThread::GetErrorText() const {
    const MjpgReader* reader = Reader();
    if (!reader || reader->GetErrorCode() == 0) return nullptr;
    return MjpgReaderErrorText(reader->GetErrorCode());
}

void ipCamThread::ShowStatus() {
    // Without a picture there is no current frame, but the stamp still says the camera picture
    // is gone, so the consumer keeps its status cadence. A copy waits while it is drawn.
    m_frame.PublishMade(
        [this] {
            m_worker.Claim();  // PublishMade calls it here, on the worker thread
            return RenderStatusPicture(StatusStateText(m_nState.load()), GetErrorText());
        },
        true);
}

OwnedBitmap ipCamThread::RenderStatusPicture(LPCWSTR pszState, LPCWSTR pszError) {
    m_pStatusPicture.reset(RenderStatusFrame(m_pCanvas.get(), pszState, pszError));
    if (!m_pStatusPicture) return nullptr;
    UINT width = 0, height = 0;
    PixelFormat format = 0;
    GdipGetImageWidth(m_pStatusPicture.get(), &width);
    GdipGetImageHeight(m_pStatusPicture.get(), &height);
    GdipGetImagePixelFormat(m_pStatusPicture.get(), &format);
    GpBitmap* pClone = nullptr;
    if (GdipCloneBitmapAreaI(0, 0, INT(width), INT(height), format, m_pStatusPicture.get(),
                             &pClone) != Ok)
        pClone = nullptr;
    return OwnedBitmap(pClone);
}
