// CSamplePacer: the recorder's own pass-through filter that caps the sample rate (--fps).
#pragma once

#include <tsbase/streams.h>

#include <chrono>

// The capture pin delivers each camera picture once, at the camera's own rate. The cap sits
// right behind the camera and passes at most one sample per period: a sample that comes before
// the period is over is skipped, never held, so the pictures that pass are as fresh as the
// camera's and a stop is never held up. It never touches a sample. Streaming thread only.
class CSamplePacer final : public CTransInPlaceFilter {
  public:
    // A new pacer with one reference (null on failure).
    static CSamplePacer* Create(double samplesPerSecond);

    HRESULT CheckInputType(const CMediaType* mtIn) override;
    HRESULT Transform(IMediaSample* pSample) override;
    HRESULT StartStreaming() override;

  private:
    CSamplePacer(double samplesPerSecond, HRESULT* phr);

    const std::chrono::steady_clock::duration period_;
    std::chrono::steady_clock::time_point next_;  // streaming thread only (receive lock)
};
