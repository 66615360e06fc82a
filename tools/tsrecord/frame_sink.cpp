// FrameSink: the sample grabber's callback; hands copies of the grabbed frames to the thread
// that encodes them through a small bounded queue.
#include "frame_sink.h"

#include <cstring>

#include "camera_monitor.h"

HRESULT FrameSink::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_ISampleGrabberCB) {
        *ppv = static_cast<ISampleGrabberCB*>(this);
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

HRESULT FrameSink::SampleCB(double, IMediaSample* pSample) {
    BYTE* data = nullptr;
    REFERENCE_TIME start = 0, end = 0;
    if (!pSample || FAILED(pSample->GetPointer(&data)) || !data ||
        pSample->GetActualDataLength() < kFrameBytes || FAILED(pSample->GetTime(&start, &end))) {
        ++refused_;
        return S_OK;
    }
    // Asked for every sample, so the monitor's count stays in step with the deliveries.
    const bool status = monitor_ && monitor_->IsStatusSample();
    std::vector<BYTE> bytes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.size() >= kCapacity) {
            ++lost_;
            return S_OK;
        }
        if (!spare_.empty()) {
            bytes = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    bytes.resize(kFrameBytes);
    std::memcpy(bytes.data(), data, kFrameBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(GrabbedFrame{std::move(bytes), start, status});
    ready_.notify_one();
    return S_OK;
}

bool FrameSink::Pop(GrabbedFrame* frame, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return false;
    if (!frame->bytes.empty() && spare_.size() < kCapacity)
        spare_.push_back(std::move(frame->bytes));
    *frame = std::move(queue_.front());
    queue_.pop_front();
    return true;
}
