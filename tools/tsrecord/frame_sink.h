// FrameSink: the sample grabber's callback; hands copies of the grabbed frames to the thread
// that encodes them through a small bounded queue.
#pragma once

#include <tsdshow/dshow.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct GrabbedFrame {
    std::vector<BYTE> bytes;  // the sample's bytes: 320x240 RGB24, bottom row first
    REFERENCE_TIME start = 0;
    bool status = false;  // a status picture, not a camera picture
};

class CameraMonitor;

// SampleCB runs on the streaming thread and never blocks on the consumer: when the queue is
// full, the frame is counted as lost instead, so a slow encoder cannot stall the camera.
// Pop runs on the encoding thread. Lives on the stack of main: AddRef and Release do not
// delete. Thread-safe.
class FrameSink final : public ISampleGrabberCB {
  public:
    static constexpr size_t kCapacity = 8;
    static constexpr LONG kFrameBytes = 320 * 240 * 3;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SampleCB(double SampleTime, IMediaSample* pSample) override;
    HRESULT STDMETHODCALLTYPE BufferCB(double, BYTE*, LONG) override { return E_NOTIMPL; }

    // The monitor that tells status pictures from camera pictures; set before the graph runs.
    void SetMonitor(CameraMonitor* monitor) { monitor_ = monitor; }
    // Waits up to timeout for a frame; false when none came.
    bool Pop(GrabbedFrame* frame, std::chrono::milliseconds timeout);
    uint64_t Lost() const { return lost_; }
    uint64_t Refused() const { return refused_; }

  private:
    CameraMonitor* monitor_ = nullptr;  // borrowed; outlives the streaming
    std::mutex mutex_;  // guards queue_ and spare_
    std::condition_variable ready_;
    std::deque<GrabbedFrame> queue_;
    std::vector<std::vector<BYTE>> spare_;  // buffers handed back, reused to spare allocations
    std::atomic<uint64_t> lost_{0};
    std::atomic<uint64_t> refused_{0};  // samples of an unexpected size
};
