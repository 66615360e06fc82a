// CBaseInputPin: an input pin that receives samples through IMemInputPin.
#pragma once

#include "tsbase/base_pin.h"

// Offers a CMemAllocator of its own unless the upstream pin brings one (NotifyAllocator).
// Inactive decommits the allocator in use, so an upstream thread blocked in GetBuffer is let
// go as soon as this filter stops. Receive checks the streaming state; derived pins process
// the sample after calling it.
class CBaseInputPin : public CBasePin, public IMemInputPin {
  public:
    CBaseInputPin(LPCTSTR pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                  LPCWSTR pName);
    ~CBaseInputPin() override;

    DECLARE_IUNKNOWN
    // IMemInputPin, then the CBasePin interfaces.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

    // IMemInputPin
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // S_OK when the sample may be processed: VFW_E_WRONG_STATE when stopped, S_FALSE while
    // flushing, VFW_E_RUNTIME_ERROR after a streaming error, VFW_E_INVALIDMEDIATYPE for a
    // type change this pin does not accept.
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                              LONG* nSamplesProcessed) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    // Input pins are not asked for quality; they pass messages upstream (PassNotify).
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSender, Quality q) override;

    HRESULT BreakConnect() override;
    HRESULT Inactive() override;

    // Sends a quality message to the quality sink, else to the upstream pin.
    HRESULT PassNotify(Quality& q);
    BOOL IsReadOnly() const { return m_bReadOnly; }
    BOOL IsFlushing() const { return m_bFlushing; }
    // The allocator in use (borrowed), or null.
    IMemAllocator* PeekAllocator() const { return m_pAllocator; }

  protected:
    // The state test of Receive, without a sample.
    virtual HRESULT CheckStreaming();

    IMemAllocator* m_pAllocator;  // counted; with m_pLock
    BOOL m_bReadOnly;
    std::atomic<bool> m_bFlushing;
};
