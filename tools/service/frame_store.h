// FrameStore: a camera's newest frame as written, kept for the HTTP service's snapshots and
// live streams, and turned into JPEG only when someone asks for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Thread-safe. The recorder thread offers every frame it writes; a frame is copied only while
// someone is watching (a stream is open, or a snapshot was asked for in the last few seconds),
// so a camera nobody looks at costs one atomic read a frame. JPEG encoding runs on the asking
// thread, once per frame however many watch.
class FrameStore {
  public:
    FrameStore() = default;
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    // pixels: width x height 32-bit pixels in B, G, R, X byte order, top row first, stride bytes
    // a row. Recorder thread.
    void Offer(const uint8_t* pixels, int width, int height, int stride);

    // The newest frame as JPEG, newer than generation `after` (0: any), waiting up to wait for
    // one (and marking the store watched meanwhile). False when none came in time or *stop was
    // set. *generation gets the frame's number for the next call.
    bool Jpeg(uint64_t after, std::chrono::milliseconds wait, const std::atomic<bool>& stop,
              std::string* jpeg, uint64_t* generation);

    // A live stream holds the store watched from StartWatching to StopWatching.
    void StartWatching() { ++watchers_; }
    void StopWatching() { --watchers_; }
    // Wakes every Jpeg call, which then sees its stop flag.
    void WakeAll() { changed_.notify_all(); }
    // The camera's recording ended: Jpeg gives no more frames, so its streams end.
    void Close() {
        closed_ = true;
        changed_.notify_all();
    }
    bool Closed() const { return closed_; }

  private:
    bool Watched() const;
    void Asked();

    std::atomic<int> watchers_{0};
    std::atomic<bool> closed_{false};
    std::atomic<int64_t> askedUntil_{0};  // steady clock, ns: copy frames until then
    std::mutex mutex_;                    // guards everything below
    std::condition_variable changed_;
    std::vector<uint8_t> pixels_;
    int width_ = 0, height_ = 0;
    uint64_t generation_ = 0;  // frames taken; 0: none yet
    uint64_t jpegGeneration_ = 0;
    std::string jpeg_;
};
