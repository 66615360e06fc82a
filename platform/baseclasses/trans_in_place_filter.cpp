// CTransInPlaceFilter: processes each sample in its own buffer and delivers that very sample.
#include "tsbase/trans_in_place_filter.h"

#include <cstring>
#include <new>

// Runs each sample through Transform and passes it on, in its own buffer when both pins share an
// allocator and in a copy when they do not. A sample comes from the input pin into Receive, goes
// through Copy if needed, then Transform, then the output pin's Deliver. m_csFilter guards state
// changes and m_csReceive the streaming path; where both are needed, m_csFilter is taken first.
// Pause starts streaming only from the stopped state with both pins connected, and Stop ends it.
// The filter owns both pins.
CTransInPlaceFilter::CTransInPlaceFilter(LPCTSTR pName, LPUNKNOWN pUnk, REFCLSID clsid,
                                         HRESULT* phr, bool bModifiesData)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr),
      m_pInput(nullptr),
      m_pOutput(nullptr),
      m_bModifiesData(bModifiesData),
      m_bSampleSkipped(false),
      m_bQualityChanged(false),
      m_bEOSDelivered(false) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow)
        CTransInPlaceInputPin(NAME("TransInPlace input pin"), this, &hr, WSTR("Input"));
    if (m_pInput && SUCCEEDED(hr)) {
        m_pOutput = new (std::nothrow)
            CTransInPlaceOutputPin(NAME("TransInPlace output pin"), this, &hr, WSTR("Output"));
    }
    // A pin that could not be allocated leaves hr untouched, so the pointers are tested too. If
    // the input pin itself reported a failure, the output pin was not created and the result
    // becomes E_OUTOFMEMORY.
    if (!m_pInput || !m_pOutput) hr = E_OUTOFMEMORY;
    if (FAILED(hr) && phr) *phr = hr;
}

CTransInPlaceFilter::~CTransInPlaceFilter() {
    delete m_pOutput;
    delete m_pInput;
}

int CTransInPlaceFilter::GetPinCount() {
    return 2;
}

CBasePin* CTransInPlaceFilter::GetPin(int n) {
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

// Decides whether Receive must copy. The comparison is by pointer, and a pin without an allocator
// counts as not different, so no copy is made then.
BOOL CTransInPlaceFilter::UsingDifferentAllocators() const {
    IMemAllocator* in = m_pInput ? m_pInput->PeekAllocator() : nullptr;
    IMemAllocator* out = m_pOutput ? m_pOutput->Allocator() : nullptr;
    return in && out && in != out;
}

HRESULT CTransInPlaceFilter::Stop() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // With a pin unconnected, Pause does not call StartStreaming, so there is no streaming to end
    // here.
    if (!m_pInput->IsConnected() || !m_pOutput->IsConnected()) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
        return S_OK;
    }
    // Decommitting lets go of an upstream thread waiting for a buffer; then the receive lock
    // waits for a sample still on its way through Transform.
    m_pInput->Inactive();
    CAutoLock receive(&m_csReceive);
    m_pOutput->Inactive();
    HRESULT hr = StopStreaming();
    // If StopStreaming fails, the state stays as it was, although both pins are already inactive.
    if (SUCCEEDED(hr)) {
        m_State = State_Stopped;
        m_bEOSDelivered = false;
    }
    return hr;
}

HRESULT CTransInPlaceFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    HRESULT hr = S_OK;
    if (m_State == State_Paused) {
        // Nothing to change.
    } else if (!m_pInput->IsConnected()) {
        // Nothing will come: tell downstream at once.
        if (m_pOutput->IsConnected() && !m_bEOSDelivered) {
            m_pOutput->DeliverEndOfStream();
            // Remembered until Stop, so that going from running back to paused does not send a
            // second end of stream.
            m_bEOSDelivered = true;
        }
        m_State = State_Paused;
    } else if (!m_pOutput->IsConnected()) {
        m_State = State_Paused;
    } else {
        // Coming from the running state, streaming has already been started and must not be
        // started twice.
        if (m_State == State_Stopped) {
            CAutoLock receive(&m_csReceive);
            hr = StartStreaming();
        }
        if (SUCCEEDED(hr)) hr = CBaseFilter::Pause();
    }
    m_bSampleSkipped = false;
    // Lets Receive report a quality change once more after this pause.
    m_bQualityChanged = false;
    return hr;
}

HRESULT CTransInPlaceFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) {
    return S_OK;
}
HRESULT CTransInPlaceFilter::CheckConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}
HRESULT CTransInPlaceFilter::BreakConnect(PIN_DIRECTION) {
    return S_OK;
}
HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION, IPin*) {
    return S_OK;
}

// Called by the input pin with m_csReceive held. Transform answers S_OK to deliver the sample and
// S_FALSE to drop it; any other result goes back upstream unchanged.
HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample) {
    IMediaSample* sample = pSample;
    IMediaSample* copy = nullptr;
    if (UsingDifferentAllocators()) {
        copy = Copy(pSample);
        // No buffer: the output is stopping; the sample is dropped quietly.
        if (!copy) return S_FALSE;
        sample = copy;
    }
    HRESULT hr = Transform(sample);
    if (hr == S_OK) {
        hr = m_pOutput->Deliver(sample);
    } else if (hr == S_FALSE) {
        m_bSampleSkipped = true;
        // exchange returns the old value, so only the first skipped sample since the last Pause
        // raises the event.
        if (!m_bQualityChanged.exchange(true)) NotifyEvent(EC_QUALITY_CHANGE, 0, 0);
        // A skipped sample is not an error, and upstream must go on sending.
        hr = S_OK;
    }
    // Gives up only the reference that Copy obtained; pSample still belongs to the caller.
    if (copy) copy->Release();
    return hr;
}

// Returns an output buffer holding the source's data and properties, with a reference the caller
// must release, or null when no buffer could be had.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* pSource) {
    REFERENCE_TIME start = 0, end = 0;
    HRESULT times = pSource->GetTime(&start, &end);
    IMediaSample* dest = nullptr;
    // GetTime can succeed with a start time but no stop time, which is a success code other than
    // S_OK. The start is then passed on and the end left null.
    HRESULT hr = m_pOutput->GetDeliveryBuffer(&dest, SUCCEEDED(times) ? &start : nullptr,
                                              times == S_OK ? &end : nullptr, 0);
    if (FAILED(hr) || !dest) return nullptr;
    BYTE* from = nullptr;
    BYTE* to = nullptr;
    pSource->GetPointer(&from);
    dest->GetPointer(&to);
    LONG length = pSource->GetActualDataLength();
    // Clips to the destination's size, so a 5000-byte sample going into a 4096-byte buffer loses
    // its last 904 bytes.
    if (length > dest->GetSize()) length = dest->GetSize();
    if (length > 0 && from && to) std::memcpy(to, from, size_t(length));
    dest->SetActualDataLength(length);
    dest->SetSyncPoint(pSource->IsSyncPoint() == S_OK);
    dest->SetPreroll(pSource->IsPreroll() == S_OK);
    dest->SetDiscontinuity(pSource->IsDiscontinuity() == S_OK);
    LONGLONG mstart = 0, mend = 0;
    if (pSource->GetMediaTime(&mstart, &mend) == S_OK) dest->SetMediaTime(&mstart, &mend);
    AM_MEDIA_TYPE* pmt = nullptr;
    if (pSource->GetMediaType(&pmt) == S_OK && pmt) {
        dest->SetMediaType(pmt);
        // GetMediaType hands out an allocated copy that the caller has to free.
        DeleteMediaType(pmt);
    }
    return dest;
}

HRESULT CTransInPlaceFilter::EndOfStream() {
    return m_pOutput->DeliverEndOfStream();
}
HRESULT CTransInPlaceFilter::BeginFlush() {
    return m_pOutput->DeliverBeginFlush();
}
HRESULT CTransInPlaceFilter::EndFlush() {
    return m_pOutput->DeliverEndFlush();
}

HRESULT CTransInPlaceFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}

// Asks for the larger of the caller's wishes and the input allocator's properties, field by field,
// so that a copied sample fits. A request of 1 buffer of 4096 bytes against 4 of 2048 upstream
// becomes 4 of 4096.
HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
    if (!pAlloc || !pProp) return E_POINTER;
    ALLOCATOR_PROPERTIES request = *pProp;
    IMemAllocator* in = m_pInput->PeekAllocator();
    ALLOCATOR_PROPERTIES upstream;
    if (in && SUCCEEDED(in->GetProperties(&upstream)) && upstream.cbBuffer > 0) {
        if (upstream.cBuffers > request.cBuffers) request.cBuffers = upstream.cBuffers;
        if (upstream.cbBuffer > request.cbBuffer) request.cbBuffer = upstream.cbBuffer;
        if (upstream.cbAlign > request.cbAlign) request.cbAlign = upstream.cbAlign;
        if (upstream.cbPrefix > request.cbPrefix) request.cbPrefix = upstream.cbPrefix;
    }
    LONG sampleSize = LONG(m_pOutput->CurrentMediaType().GetSampleSize());
    if (sampleSize > request.cbBuffer) request.cbBuffer = sampleSize;
    // Zero or negative values are raised to 1, because the allocator may refuse them;
    // CMemAllocator answers VFW_E_BADALIGN to an alignment of 0.
    if (request.cBuffers < 1) request.cBuffers = 1;
    if (request.cbBuffer < 1) request.cbBuffer = 1;
    if (request.cbAlign < 1) request.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual;
    HRESULT hr = pAlloc->SetProperties(&request, &actual);
    if (FAILED(hr)) return hr;
    // The allocator may grant fewer buffers than asked for, but not smaller ones.
    if (actual.cbBuffer < request.cbBuffer || actual.cBuffers < 1) return E_FAIL;
    return S_OK;
}
