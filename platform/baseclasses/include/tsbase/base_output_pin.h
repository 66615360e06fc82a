// CBaseOutputPin: an output pin that delivers samples to a peer's IMemInputPin through an
// agreed allocator.
#pragma once

#include "tsbase/base_pin.h"

// Connection settles the allocator (DecideAllocator: the peer's own, else a CMemAllocator,
// sized by the derived class's DecideBufferSize); Active commits it and Inactive decommits it,
// which also releases a streaming thread blocked in GetDeliveryBuffer.
//
// Streaming calls (GetDeliveryBuffer, Deliver, DeliverEndOfStream, ...) take no lock: they run
// on the streaming thread while the host may hold the filter lock to stop it.
class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName);
    ~CBaseOutputPin() override;

    // Needs IMemInputPin on the peer.
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Output pins take no stream control from downstream.
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;

    virtual HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc);
    // Sets the allocator's properties; pprop holds the peer's requirements on entry.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc,
                                     ALLOCATOR_PROPERTIES* ppropInputRequest) = 0;
    // A new CMemAllocator.
    virtual HRESULT InitAllocator(IMemAllocator** ppAlloc);

    // A sample from the agreed allocator, with one reference for the caller.
    virtual HRESULT GetDeliveryBuffer(IMediaSample** ppSample, REFERENCE_TIME* pStartTime,
                                      REFERENCE_TIME* pEndTime, DWORD dwFlags);
    // The peer's Receive result; VFW_E_NOT_CONNECTED without a peer.
    virtual HRESULT Deliver(IMediaSample* pSample);
    virtual HRESULT DeliverEndOfStream();
    virtual HRESULT DeliverBeginFlush();
    virtual HRESULT DeliverEndFlush();
    virtual HRESULT DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);

    // Borrowed; null when not connected.
    IMemInputPin* ConnectedIMemInputPin() const { return m_pInputPin; }
    IMemAllocator* Allocator() const { return m_pAllocator; }

  protected:
    IMemAllocator* m_pAllocator;  // counted
    IMemInputPin* m_pInputPin;    // counted; the peer's
};
