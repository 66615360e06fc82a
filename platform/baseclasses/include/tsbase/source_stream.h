// CSourceStream: an output pin with its own streaming thread that fills and delivers samples.
#pragma once

#include "tsbase/am_thread.h"
#include "tsbase/base_output_pin.h"
#include "tsbase/source.h"

// The streaming thread is created when the filter goes from stopped to paused (Active) and
// ends when it stops (Inactive). On it run OnThreadCreate, then, as the sample loop starts,
// OnThreadStartPlay, FillBuffer for each sample, and OnThreadDestroy as the thread ends.
// FillBuffer answers S_OK (deliver), S_FALSE (end of stream: deliver end-of-stream and stop
// the loop) or an error (end of stream, EC_ERRORABORT to the graph, stop the loop).
//
// Stopping decommits the allocator first, so a thread blocked waiting for a free buffer is let
// go; the host holds the filter state lock while it waits for the thread, so nothing on the
// streaming thread may take that lock.
//
// Stop the filter before destroying a streaming pin: the thread calls the derived class's
// hooks, which are gone once the derived destructor has run.
//
// The thread's commands are private to this class (derived pins with a command channel of
// their own, such as a worker thread's, keep theirs apart): use Init, Exit, Run, Pause, Stop.
class CSourceStream : public CAMThread, public CBaseOutputPin {
  public:
    // Adds itself to pms; *phr gets the failure, if any.
    CSourceStream(LPCTSTR pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
    ~CSourceStream() override;

    // The single-type form: accepts only the type GetMediaType(CMediaType*) gives.
    HRESULT CheckMediaType(const CMediaType* pMediaType) override;
    // Position 0 is GetMediaType(CMediaType*); E_INVALIDARG below 0, VFW_S_NO_MORE_ITEMS past.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    // The single type of a pin that has one; E_UNEXPECTED here.
    virtual HRESULT GetMediaType(CMediaType* pMediaType);

    // Starts the streaming thread (connected pins only).
    HRESULT Active() override;
    // Ends the streaming thread.
    HRESULT Inactive() override;

    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;

  protected:
    // Fills one sample (streaming thread).
    virtual HRESULT FillBuffer(IMediaSample* pSamp) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }

    // The thread's commands and their senders.
    enum class Command : DWORD { Init = 0, Pause = 1, Run = 2, Stop = 3, Exit = 4 };
    HRESULT Init() { return HRESULT(CallWorker(DWORD(Command::Init))); }
    HRESULT Exit() { return HRESULT(CallWorker(DWORD(Command::Exit))); }
    HRESULT Run() { return HRESULT(CallWorker(DWORD(Command::Run))); }
    HRESULT Pause() { return HRESULT(CallWorker(DWORD(Command::Pause))); }
    HRESULT Stop() { return HRESULT(CallWorker(DWORD(Command::Stop))); }
    using CBasePin::Run;

    // The thread body: waits for Init, runs OnThreadCreate, then the loop on Pause/Run until
    // Stop, until Exit.
    DWORD ThreadProc() override;
    // Gets, fills and delivers samples until a command arrives or the stream ends.
    virtual HRESULT DoBufferProcessingLoop();

    CSource* m_pFilter;  // not counted: the filter owns the pin
};
