// PixelMemory: pixel buffers of bitmaps, recycled through a small process-wide pool.
#pragma once

#include <cstddef>

#include "tscom/types.h"

namespace tsgdip {

// Owns one buffer. Pictures of the same size come and go once per frame (decode, clone, status
// picture); fresh memory of that size costs page faults every time, so released buffers of up
// to kMaxPooledBytes are kept (a few of them) for the next request of the same size.
// Thread-safe pool; one PixelMemory is used by one thread at a time.
class PixelMemory {
  public:
    static constexpr size_t kMaxPooledBytes = 16u << 20;

    PixelMemory() = default;
    ~PixelMemory() { Release(); }
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;
    PixelMemory(PixelMemory&& o) noexcept : data_(o.data_), size_(o.size_) {
        o.data_ = nullptr;
        o.size_ = 0;
    }
    PixelMemory& operator=(PixelMemory&& o) noexcept;

    // A buffer of size bytes, zeroed when asked; false when there is no memory.
    bool Allocate(size_t size, bool zero);
    void Release();
    BYTE* Get() const { return data_; }

  private:
    BYTE* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace tsgdip
