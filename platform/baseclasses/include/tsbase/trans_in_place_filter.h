// CTransInPlaceFilter: a filter with an "Input" and an "Output" pin that processes each sample
// in its own buffer and delivers that very sample downstream.
#pragma once

#include <atomic>

#include "tsbase/base_filter.h"
#include "tsbase/base_input_pin.h"
#include "tsbase/base_output_pin.h"

class CTransInPlaceFilter;

// The input pin: takes the upstream allocator and hands it on downstream, so one set of
// buffers serves the whole chain.
class CTransInPlaceInputPin : public CBaseInputPin {
  public:
    CTransInPlaceInputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                          LPCWSTR pName);

    // The downstream peer's allocator when the output is connected, else our own.
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) override;
    // Passes the allocator on downstream. If the samples are read-only while the filter
    // modifies data, or downstream refuses the allocator, the output keeps an allocator of
    // its own and each sample is copied into one of its buffers.
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) override;
    // The downstream peer's types; VFW_E_NOT_CONNECTED while the output is unconnected.
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes** ppEnum) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop,
                                         double dRate) override;

    // The filter's CheckInputType, and, with the output connected, the downstream peer's
    // QueryAccept.
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    // Reconnects the output when it carries another type than the one just agreed.
    HRESULT CompleteConnect(IPin* pReceivePin) override;

  private:
    CTransInPlaceFilter* const m_pTIPFilter;
};

// The output pin: offers the input's type and delivers the input's allocator downstream.
class CTransInPlaceOutputPin : public CBaseOutputPin {
  public:
    CTransInPlaceOutputPin(LPCTSTR pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                           LPCWSTR pName);

    // The filter's CheckInputType, and, with the input connected, the upstream peer's
    // QueryAccept (a different type then reconnects the input).
    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    // Position 0: the input's type; VFW_E_NOT_CONNECTED while the input is unconnected.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    HRESULT CheckConnect(IPin* pPin) override;
    HRESULT BreakConnect() override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** pAlloc) override;
    HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;
    // The filter's AlterQuality; what it leaves (S_FALSE) goes upstream.
    HRESULT STDMETHODCALLTYPE Notify(IBaseFilter* pSender, Quality q) override;

    // Replaces the allocator (the input's, handed on downstream).
    void SetAllocator(IMemAllocator* pAllocator);

  private:
    CTransInPlaceFilter* const m_pTIPFilter;
};

// Derived filters supply CheckInputType (which both pins apply) and Transform:
//   S_OK     the sample is delivered downstream (the same sample object);
//   S_FALSE  the sample is withheld; upstream is told S_OK, and the first withheld sample
//            after each Pause sends EC_QUALITY_CHANGE (0, 0) to the graph;
//   failure  the sample is not delivered and the failure goes back upstream.
//
// Locks, outermost first: the filter lock m_csFilter (state changes, connection; the pins'
// lock), then the receive lock m_csReceive (held for each Receive, so Stop waits for a sample
// in progress), then whatever the derived class locks inside Transform.
class CTransInPlaceFilter : public CBaseFilter {
  public:
    // bModifiesData: Transform writes into the samples, so they must be writable.
    CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr,
                        bool bModifiesData = true);
    ~CTransInPlaceFilter() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;

    // S_OK accepts the type on either pin.
    virtual HRESULT CheckInputType(const CMediaType* mtIn) = 0;
    // Called after a pin stored its type; a failure fails the connection.
    virtual HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt);
    virtual HRESULT CheckConnect(PIN_DIRECTION dir, IPin* pPin);
    virtual HRESULT BreakConnect(PIN_DIRECTION dir);
    virtual HRESULT CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin);
    // Runs on the upstream streaming thread under the receive lock.
    virtual HRESULT Transform(IMediaSample* pSample) = 0;
    virtual HRESULT Receive(IMediaSample* pSample);
    // Called (under both locks) on stop -> pause and on -> stop.
    virtual HRESULT StartStreaming() { return S_OK; }
    virtual HRESULT StopStreaming() { return S_OK; }
    // A quality message from downstream; S_FALSE passes it upstream.
    virtual HRESULT AlterQuality(Quality) { return S_FALSE; }
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    // Sizes the output's own allocator: the input allocator's properties when there is one,
    // else one buffer of the type's sample size.
    virtual HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp);

    CTransInPlaceInputPin* InputPin() const { return m_pInput; }
    CTransInPlaceOutputPin* OutputPin() const { return m_pOutput; }
    BOOL ModifiesData() const { return m_bModifiesData; }
    // TRUE when samples are copied between two allocators instead of passed through.
    BOOL UsingDifferentAllocators() const;

  protected:
    // A writable copy of pSample in a buffer of the output's allocator (one reference), or null.
    IMediaSample* Copy(IMediaSample* pSource);

    CCritSec m_csFilter;
    CCritSec m_csReceive;
    CTransInPlaceInputPin* m_pInput;    // owned
    CTransInPlaceOutputPin* m_pOutput;  // owned
    const bool m_bModifiesData;
    std::atomic<bool> m_bSampleSkipped;   // a sample was withheld since the last Pause
    std::atomic<bool> m_bQualityChanged;  // EC_QUALITY_CHANGE sent since the last Pause
    bool m_bEOSDelivered;                 // with m_csFilter

    friend class CTransInPlaceInputPin;
    friend class CTransInPlaceOutputPin;
};
