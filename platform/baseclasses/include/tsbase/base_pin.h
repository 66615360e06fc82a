// CBasePin: connection, media type agreement and pin information common to input and output
// pins.
#pragma once

#include <tsdshow/dshow.h>

#include <atomic>

#include "tsbase/crit_sec.h"
#include "tsbase/media_type.h"
#include "tsbase/unknown.h"

class CBaseFilter;

// The end of time, as an open segment's stop.
#ifndef MAX_TIME
#define MAX_TIME 0x7FFFFFFFFFFFFFFFLL
#endif

// A pin lives inside its filter: its reference count is the filter's (AddRef and Release go to
// the filter's controlling unknown), and the filter deletes it.
//
// Connection (Connect, ReceiveConnection, Disconnect) runs under the pin lock given to the
// constructor, normally the filter lock. The hooks the derived class supplies:
//   CheckMediaType   S_OK accepts a type, anything else refuses it
//   GetMediaType     the offered types by position (VFW_S_NO_MORE_ITEMS past the last)
//   SetMediaType     stores the agreed type (the base copies it into m_mt)
//   CheckConnect, CompleteConnect, BreakConnect   the stages of making and breaking a link
//   Active, Inactive, Run                         state changes of the filter
class CBasePin : public CUnknown, public IPin, public IQualityControl {
  public:
    // pName: the pin name and id (copied). pLock: outlives the pin.
    CBasePin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
             LPCWSTR pName, PIN_DIRECTION dir);
    ~CBasePin() override;

    DECLARE_IUNKNOWN
    // IPin, IQualityControl, IUnknown.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

    // IPin
    // With a fully specified pmt only that type is tried; otherwise the receiver's types, then
    // this pin's own, each matched against the partial pmt.
    HRESULT STDMETHODCALLTYPE Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin* pConnector,
                                                const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin** pPin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO* pInfo) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION* pPinDir) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR* Id) override;
    // S_OK when CheckMediaType accepts the type, else S_FALSE.
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE* pmt) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin** apPin, ULONG* nPin) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override = 0;
    HRESULT STDMETHODCALLTYPE EndFlush() override = 0;
    // Stores the segment; derived pins pass it on.
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                         double dRate) override;

    // IQualityControl: Notify is the derived pin's (E_NOTIMPL here); SetSink names who gets
    // quality messages instead of the upstream pin (not counted).
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSender, Quality q) override;
    HRESULT STDMETHODCALLTYPE SetSink(IQualityControl* piqc) override;

    BOOL IsConnected() const { return m_Connected != nullptr; }
    // Borrowed; null when not connected.
    IPin* GetConnected() const { return m_Connected; }
    BOOL IsStopped() const;
    const CMediaType& CurrentMediaType() const { return m_mt; }
    LPWSTR Name() const { return m_pName; }
    CBaseFilter* Filter() const { return m_pFilter; }

    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    virtual HRESULT SetMediaType(const CMediaType* pmt);
    // Checks that the peer's direction is the opposite one.
    virtual HRESULT CheckConnect(IPin* pPin);
    virtual HRESULT BreakConnect();
    virtual HRESULT CompleteConnect(IPin* pReceivePin);
    virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
    virtual HRESULT Active();
    virtual HRESULT Inactive();
    virtual HRESULT Run(REFERENCE_TIME tStart);

    // Changes whenever the offered types change, so enumerators notice.
    virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
    void IncrementTypeVersion() { InterlockedIncrement(&m_TypeVersion); }

    REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
    REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
    double CurrentRate() const { return m_dRate; }

  protected:
    // Drops the connection (BreakConnect, release of the peer). S_FALSE when not connected.
    HRESULT DisconnectInternal();
    virtual HRESULT AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt);
    // Tries one type: CheckConnect, CheckMediaType, SetMediaType, the peer's
    // ReceiveConnection, CompleteConnect; undone on any failure.
    virtual HRESULT AttemptConnection(IPin* pReceivePin, const CMediaType* pmt);
    HRESULT TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum);

    WCHAR* m_pName;     // owned copy
    IPin* m_Connected;  // counted; with m_pLock
    PIN_DIRECTION m_dir;
    CCritSec* m_pLock;
    std::atomic<bool> m_bRunTimeError;  // set by streaming threads
    bool m_bCanReconnectWhenActive;
    bool m_bTryMyTypesFirst;
    CBaseFilter* m_pFilter;     // not counted: the filter owns the pin
    IQualityControl* m_pQSink;  // not counted
    volatile LONG m_TypeVersion;
    CMediaType m_mt;  // the connection's type; with m_pLock
    REFERENCE_TIME m_tStart;
    REFERENCE_TIME m_tStop;
    double m_dRate;
};
