// The sample grabber.
#include "sample_grabber.h"

#include <tscom/entry_point.h>
#include <tsdshow/classes.h>
#include <tsdshow/errors.h>

#include <cstring>
#include <new>

namespace tsds {

// Ends a stream at the host: samples go to a callback, into a copied buffer, or both, and one-shot
// mode completes the stream after the first. Setters store the host's choices under grabLock_;
// OnSample takes a snapshot of them on the streaming thread, works on the sample unlocked, and
// relocks briefly to store the copy that GetCurrentBuffer reads. AcceptsType compares offered
// types with the one given to SetMediaType.
HRESULT SampleGrabber::Create(IUnknown* outer, REFIID riid, void** ppv) try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return tscom::QueryNew(new (std::nothrow) SampleGrabber, riid, ppv);
} catch (...) {
    return TsEntryPointFailure();
}

SampleGrabber::SampleGrabber() : ComExtend(CLSID_SampleGrabber, u"Input") {}

bool SampleGrabber::AcceptsType(const AM_MEDIA_TYPE& mt) {
    std::lock_guard<std::mutex> lock(grabLock_);
    if (!wanted_.IsSet()) return true;
    const AM_MEDIA_TYPE& w = wanted_.Get();
    // GUID_NULL matches anything: a wanted video major type with the other two null takes any
    // video subtype and format type. The format block itself is not compared.
    return (w.majortype == GUID_NULL || w.majortype == mt.majortype) &&
           (w.subtype == GUID_NULL || w.subtype == mt.subtype) &&
           (w.formattype == GUID_NULL || w.formattype == mt.formattype);
}

HRESULT SampleGrabber::OnSample(IMediaSample* sample) {
    ComPtr<ISampleGrabberCB> callback;
    LONG method;
    bool buffering;
    {
        std::lock_guard<std::mutex> lock(grabLock_);
        if (oneShot_ && shotTaken_) return S_FALSE;
        shotTaken_ = true;
        // A counted copy keeps the callback alive through this sample even if SetCallback replaces
        // it meanwhile.
        callback = callback_;
        method = callbackMethod_;
        buffering = buffering_;
    }
    BYTE* data = nullptr;
    if (FAILED(sample->GetPointer(&data))) data = nullptr;
    LONG length = sample->GetActualDataLength();
    // Without usable data the length becomes 0, so the stored copy is empty and BufferCB is told
    // of no bytes.
    if (!data || length < 0) length = 0;
    REFERENCE_TIME start = 0, end = 0;
    if (FAILED(sample->GetTime(&start, &end))) start = 0;

    if (buffering) {
        std::lock_guard<std::mutex> lock(grabLock_);
        buffer_.assign(data, data + length);
        haveBuffer_ = true;
    }
    if (callback) {
        // Times are in 100 ns units: a start of 25000000 becomes 2.5 seconds.
        const double seconds = double(start) / 10000000.0;
        if (method == 0)
            callback->SampleCB(seconds, sample);
        else
            callback->BufferCB(seconds, data, length);
    }
    bool oneShot;
    {
        // Read again because the callback may have called SetOneShot.
        std::lock_guard<std::mutex> lock(grabLock_);
        oneShot = oneShot_;
    }
    if (oneShot) {
        NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
        return S_FALSE;
    }
    return S_OK;
}

HRESULT SampleGrabber::ReceiveCanBlock() {
    std::lock_guard<std::mutex> lock(grabLock_);
    return callback_ ? S_OK : S_FALSE;
}

HRESULT SampleGrabber::SetOneShot(BOOL OneShot) {
    std::lock_guard<std::mutex> lock(grabLock_);
    oneShot_ = OneShot != FALSE;
    // Each call re-arms the shot, even with an unchanged setting.
    shotTaken_ = false;
    return S_OK;
}

HRESULT SampleGrabber::SetMediaType(const AM_MEDIA_TYPE* pType) {
    std::lock_guard<std::mutex> lock(grabLock_);
    if (!pType) {
        wanted_.Clear();
        return S_OK;
    }
    return wanted_.Set(*pType);
}

HRESULT SampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE* pType) {
    if (!pType) return E_POINTER;
    return ConnectionType(pType);
}

HRESULT SampleGrabber::SetBufferSamples(BOOL BufferThem) {
    std::lock_guard<std::mutex> lock(grabLock_);
    buffering_ = BufferThem != FALSE;
    return S_OK;
}

HRESULT SampleGrabber::GetCurrentBuffer(LONG* pBufferSize, LONG* pBuffer) {
    if (!pBufferSize) return E_POINTER;
    std::lock_guard<std::mutex> lock(grabLock_);
    if (!buffering_) return E_INVALIDARG;
    if (!haveBuffer_) return VFW_E_WRONG_STATE;
    const LONG size = LONG(buffer_.size());
    // Sizes are in bytes despite the LONG pointer. A null pBuffer asks for the size alone;
    // otherwise *pBufferSize gives the room, so 800 for a 1000-byte copy fails and copies nothing.
    if (!pBuffer) {
        *pBufferSize = size;
        return S_OK;
    }
    if (*pBufferSize < size) return E_OUTOFMEMORY;
    std::memcpy(pBuffer, buffer_.data(), buffer_.size());
    *pBufferSize = size;
    return S_OK;
}

HRESULT SampleGrabber::GetCurrentSample(IMediaSample** ppSample) {
    if (ppSample) *ppSample = nullptr;
    return E_NOTIMPL;
}

HRESULT SampleGrabber::SetCallback(ISampleGrabberCB* pCallback, LONG WhichMethodToCallback) {
    if (WhichMethodToCallback != 0 && WhichMethodToCallback != 1) return E_INVALIDARG;
    // Declared ahead of the guard, so the host's object is released with grabLock_ free and may
    // call back in as it goes.
    ComPtr<ISampleGrabberCB> old;
    std::lock_guard<std::mutex> lock(grabLock_);
    old = std::move(callback_);
    callback_ = ComPtr<ISampleGrabberCB>(pCallback);
    callbackMethod_ = WhichMethodToCallback;
    return S_OK;
}

}  // namespace tsds
