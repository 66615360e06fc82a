// FrameStore: a camera's newest frame, JPEG on demand.
#include "frame_store.h"

#include <turbojpeg.h>

#include <cstring>

namespace {

// Holds one packed copy of the latest frame and its JPEG form. Offer copies the pixels under the
// mutex, raises generation_ and wakes the waiters; Jpeg waits until generation_ passes the
// caller's number, then encodes or reuses jpeg_. Asking also moves askedUntil_ forward, so a
// waiting Jpeg call is itself what makes Offer copy the next frame.
constexpr std::chrono::seconds kAskedKeepsWatched{5};
constexpr int kJpegQuality = 85;

int64_t Now() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool FrameStore::Watched() const {
    return watchers_ > 0 || Now() < askedUntil_;
}

void FrameStore::Asked() {
    askedUntil_ =
        Now() + std::chrono::duration_cast<std::chrono::nanoseconds>(kAskedKeepsWatched).count();
}

void FrameStore::Offer(const uint8_t* pixels, int width, int height, int stride) {
    if (!pixels || width <= 0 || height <= 0 || stride < width * 4 || !Watched()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pixels_.resize(size_t(width) * height * 4);
        // Rows are packed without their padding: at width 640 and stride 2600, row 1 is read from
        // byte 2600 and stored at byte 2560.
        for (int y = 0; y < height; ++y)
            std::memcpy(pixels_.data() + size_t(y) * width * 4, pixels + size_t(y) * stride,
                        size_t(width) * 4);
        width_ = width;
        height_ = height;
        ++generation_;
    }
    changed_.notify_all();
}

bool FrameStore::Jpeg(uint64_t after, std::chrono::milliseconds wait, const std::atomic<bool>& stop,
                      std::string* jpeg, uint64_t* generation) {
    Asked();
    std::unique_lock<std::mutex> lock(mutex_);
    const auto deadline = std::chrono::steady_clock::now() + wait;
    // Short waits, so a stop set without WakeAll is seen too.
    while (!stop && !closed_ && generation_ <= after) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        changed_.wait_until(lock, std::min(deadline, std::chrono::steady_clock::now() +
                                                         std::chrono::milliseconds(200)));
        // Renewed at each wake, so a wait longer than five seconds does not let the mark lapse.
        Asked();
    }
    if (stop || (closed_ && generation_ <= after)) return false;
    // Equal numbers mean jpeg_ already shows this frame. The mutex stays held while encoding, so
    // callers do not encode one frame twice, and Offer waits meanwhile.
    if (jpegGeneration_ != generation_) {
        tjhandle handle = tjInitCompress();
        if (!handle) return false;
        unsigned char* out = nullptr;
        unsigned long size = 0;
        const int failed = tjCompress2(handle, pixels_.data(), width_, width_ * 4, height_,
                                       TJPF_BGRX, &out, &size, TJSAMP_420, kJpegQuality, 0);
        if (!failed) {
            jpeg_.assign(reinterpret_cast<const char*>(out), size);
            jpegGeneration_ = generation_;
        }
        tjFree(out);
        tjDestroy(handle);
        if (failed) return false;
    }
    *jpeg = jpeg_;
    *generation = generation_;
    return true;
}
