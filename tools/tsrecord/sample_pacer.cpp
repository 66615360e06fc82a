// CSamplePacer: the recorder's own pass-through filter that caps the sample rate.
#include "sample_pacer.h"

#include <new>

// {5F0C3A2E-8B14-4C6D-9E27-3A1D40B5C901}: the pacer, known only inside tsrecord.
DEFINE_GUID(CLSID_TsRecordPacer, 0x5F0C3A2E, 0x8B14, 0x4C6D, 0x9E, 0x27, 0x3A, 0x1D, 0x40, 0xB5,
            0xC9, 0x01);

CSamplePacer::CSamplePacer(double samplesPerSecond, HRESULT* phr)
    : CTransInPlaceFilter(NAME("tsrecord pacer"), nullptr, CLSID_TsRecordPacer, phr, false),
      period_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(1.0 / samplesPerSecond))) {}

CSamplePacer* CSamplePacer::Create(double samplesPerSecond) {
    HRESULT hr = S_OK;
    CSamplePacer* pacer = new (std::nothrow) CSamplePacer(samplesPerSecond, &hr);
    if (!pacer) return nullptr;
    pacer->NonDelegatingAddRef();
    if (FAILED(hr)) {
        pacer->NonDelegatingRelease();
        return nullptr;
    }
    return pacer;
}

HRESULT CSamplePacer::CheckInputType(const CMediaType* mtIn) {
    if (!mtIn) return E_POINTER;
    return *mtIn->Type() == MEDIATYPE_Video ? S_OK : E_FAIL;
}

HRESULT CSamplePacer::StartStreaming() {
    next_ = std::chrono::steady_clock::time_point{};
    return S_OK;
}

HRESULT CSamplePacer::Transform(IMediaSample*) {
    const auto now = std::chrono::steady_clock::now();
    if (now < next_) return S_FALSE;  // too early: skipped
    // The next slot counts from the schedule, so a camera a little faster than the cap still
    // passes the cap's rate; after a gap the schedule restarts from now.
    next_ = next_ + period_ > now ? next_ + period_ : now + period_;
    return S_OK;
}
