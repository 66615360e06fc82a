// CSourceStream: an output pin with its own streaming thread that fills and delivers samples.
#include "tsbase/source_stream.h"

CSourceStream::CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CAMThread(phr),
      CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName),
      m_pFilter(pms) {
    HRESULT hr = m_pFilter->AddPin(this);
    if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() {
    // A pin deleted while streaming (the filter was never stopped) still ends its thread
    // before the pin goes.
    if (ThreadExists()) {
        Stop();
        Exit();
        Close();
    }
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
    if (!pMediaType) return E_POINTER;
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    HRESULT hr = GetMediaType(&mt);
    if (FAILED(hr)) return hr;
    return mt == *pMediaType ? S_OK : E_FAIL;
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pMediaType);
}

HRESULT CSourceStream::GetMediaType(CMediaType*) {
    return E_UNEXPECTED;
}

HRESULT CSourceStream::QueryId(LPWSTR* Id) {
    return CBasePin::QueryId(Id);
}

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive()) return S_FALSE;
    if (!IsConnected()) return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (!Create()) return E_FAIL;
    hr = Init();
    if (FAILED(hr)) {
        // OnThreadCreate failed and the thread has ended; forget it so a later pause can
        // start a new one.
        Close();
        return hr;
    }
    return Pause();
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected()) return S_OK;
    // Decommit first: a thread waiting for a free buffer returns and sees the command.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (FAILED(hr)) return hr;
    if (ThreadExists()) {
        // The thread is waited for and forgotten whatever it answers, so the next pause can
        // start a new one.
        HRESULT hrStop = Stop();
        HRESULT hrExit = Exit();
        Close();
        if (FAILED(hrStop)) return hrStop;
        if (FAILED(hrExit)) return hrExit;
    }
    return S_OK;
}

DWORD CSourceStream::ThreadProc() {
    // Commands before Init are answered and ignored.
    DWORD com;
    do {
        com = GetRequest();
        if (com != DWORD(Command::Init)) Reply(DWORD(E_UNEXPECTED));
    } while (com != DWORD(Command::Init));

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(DWORD(hr));
        return 1;
    }
    Reply(DWORD(S_OK));

    Command cmd;
    do {
        cmd = Command(GetRequest());
        switch (cmd) {
            case Command::Exit:
            case Command::Stop:
                Reply(DWORD(S_OK));
                break;
            case Command::Run:
            case Command::Pause:
                Reply(DWORD(S_OK));
                DoBufferProcessingLoop();
                break;
            default:
                Reply(DWORD(E_NOTIMPL));
                break;
        }
    } while (cmd != Command::Exit);

    OnThreadDestroy();
    return 0;
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    DWORD com;
    do {
        while (!CheckRequest(&com)) {
            IMediaSample* pSample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // Decommitted: a Stop is on its way.
                Sleep(1);
                continue;
            }
            hr = FillBuffer(pSample);
            if (hr == S_OK) {
                hr = Deliver(pSample);
                pSample->Release();
                // Downstream refused (stopping, flushing or failed): wait for a command.
                if (hr != S_OK) return S_OK;
            } else if (hr == S_FALSE) {
                pSample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                pSample->Release();
                DeliverEndOfStream();
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // Run and Pause change nothing for the loop; Stop ends it and is answered by
        // ThreadProc.
        if (com == DWORD(Command::Run) || com == DWORD(Command::Pause)) {
            Reply(DWORD(S_OK));
        } else if (com != DWORD(Command::Stop)) {
            Reply(DWORD(E_UNEXPECTED));
        }
    } while (com != DWORD(Command::Stop));
    return S_FALSE;
}
