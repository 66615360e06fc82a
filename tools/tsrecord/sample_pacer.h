// CSamplePacer: the recorder's own pass-through filter that holds samples to a fixed rate.
#pragma once

#include <tsbase/streams.h>

#include <chrono>

// The camera's capture pin delivers a sample as soon as the previous one was taken, repeating
// the newest picture, so without a limit the chain spins as fast as it can. The pacer sits
// right behind the camera and lets at most one sample per period through, so the dropper's
// one-in-N counts samples at the capture rate. It never touches a sample. Transform runs on the
// streaming thread and waits at most one period, so a stop is never held up longer.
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
