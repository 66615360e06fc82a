// FrameSink: a sample grabber callback that hands copies of the grabbed camera frames to the
// thread that encodes them, through a small bounded queue.
#include "tshost/frame_sink.h"

#include <cstring>

namespace TsHost {

// Copies samples into queue_ on the streaming thread in SampleCB and hands them out in Pop on the
// consumer's thread. Buffers circulate: Pop and Clear put used ones into spare_, and SampleCB
// takes them from there.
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
        pSample->GetActualDataLength() < frameBytes_ || FAILED(pSample->GetTime(&start, &end))) {
        // S_OK even for a refused sample, so the grabber gets no error for it.
        ++refused_;
        return S_OK;
    }
    const bool status = statusTest_ && statusTest_();
    std::vector<BYTE> bytes;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Checked before the copy, so a lost frame costs no memcpy. With one streaming thread the
        // queue can only shrink until the push below, which keeps it within kCapacity.
        if (queue_.size() >= kCapacity) {
            ++lost_;
            return S_OK;
        }
        if (!spare_.empty()) {
            bytes = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    // The copy runs outside the lock, so the consumer never waits for it.
    const size_t frameBytes = size_t(frameBytes_.load());
    bytes.resize(frameBytes);
    std::memcpy(bytes.data(), data, frameBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(GrabbedFrame{std::move(bytes), start, end, status});
    ready_.notify_one();
    return S_OK;
}

void FrameSink::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!queue_.empty()) {
        // Buffers beyond kCapacity spares are freed with their queue entry.
        if (spare_.size() < kCapacity) spare_.push_back(std::move(queue_.front().bytes));
        queue_.pop_front();
    }
}

bool FrameSink::Pop(GrabbedFrame* frame, std::chrono::milliseconds timeout) {
    if (!frame) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate returns at once for a frame already queued and ignores spurious wakeups. On a
    // timeout *frame is untouched.
    if (!ready_.wait_for(lock, timeout, [this] { return !queue_.empty(); })) return false;
    // The old buffer must be saved before the move below overwrites it.
    if (!frame->bytes.empty() && spare_.size() < kCapacity)
        spare_.push_back(std::move(frame->bytes));
    *frame = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

}  // namespace TsHost
