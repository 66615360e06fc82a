// FrameSink: a sample grabber callback that hands copies of the grabbed camera frames to the
// thread that encodes them, through a small bounded queue.
#pragma once

#include <tsdshow/dshow.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

namespace TsHost {

struct GrabbedFrame {
    std::vector<BYTE> bytes;  // one frame's bytes (FrameBytes()), as the grabber's type lays it out
    REFERENCE_TIME start = 0;  // the sample's start time
    REFERENCE_TIME end = 0;
    bool status = false;  // a status picture of the camera filter, not a camera picture
};

// SampleCB runs on the streaming thread and never waits for the consumer: when the queue is
// full the frame is counted as lost instead, so a slow encoder cannot stall the camera. Pop runs
// on the consumer's thread. The caller owns the object (AddRef and Release count nothing) and
// keeps it alive until the grabber no longer calls it (graph stopped or callback cleared).
// Thread-safe.
class TS_EXPORT FrameSink final : public ISampleGrabberCB {
  public:
    static constexpr size_t kCapacity = 8;
    static constexpr LONG kFrameBytes = 320 * 240 * 3;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double SampleTime, IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    // The bytes of one frame: each sample must hold that many, and that many are copied; 320 x
    // 240 RGB24 (kFrameBytes) unless set otherwise. Set it while the graph is stopped (for a
    // frame of another size: FrameBitmap::Rgb24Bytes, or the grabber's connected type).
    void SetFrameBytes(LONG bytes) { frameBytes_ = bytes > 0 ? bytes : kFrameBytes; }
    LONG FrameBytes() const { return frameBytes_; }
    // Drops the frames queued (after a stop, before the frames change size).
    void Clear();
    // Asked on the streaming thread for every sample that reaches the sink (also those then
    // lost to a full queue, so a counter behind it stays in step with the deliveries); its
    // answer becomes the frame's status flag. Set it before the graph runs.
    void SetStatusTest(std::function<bool()> test) { statusTest_ = std::move(test); }
    // Waits up to timeout for a frame; false when none came. *frame's old buffer is kept for
    // reuse, so a consumer that pops into the same object allocates nothing per frame.
    bool Pop(GrabbedFrame* frame, std::chrono::milliseconds timeout);
    // Frames not queued because the queue was full.
    uint64_t Lost() const { return lost_; }
    // Samples refused for want of a buffer, a full frame's bytes or a time stamp.
    uint64_t Refused() const { return refused_; }

  private:
    std::function<bool()> statusTest_;           // set before streaming, then only called
    std::atomic<LONG> frameBytes_{kFrameBytes};  // set while stopped
    std::mutex mutex_;                           // guards queue_ and spare_
    std::condition_variable ready_;
    std::deque<GrabbedFrame> queue_;
    std::vector<std::vector<BYTE>> spare_;  // buffers handed back, reused to spare allocations
    std::atomic<uint64_t> lost_{0};
    std::atomic<uint64_t> refused_{0};
};

}  // namespace TsHost
