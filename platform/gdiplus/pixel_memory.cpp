// PixelMemory and its pool.
#include "pixel_memory.h"

#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace tsgdip {
namespace {

class Pool {
  public:
    BYTE* Take(size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (int i = 0; i < count_; ++i)
            if (slots_[i].size == size) {
                BYTE* p = slots_[i].data;
                slots_[i] = slots_[--count_];
                return p;
            }
        return nullptr;
    }
    // False when the pool is full (the caller frees the buffer).
    bool Put(BYTE* data, size_t size) {
        if (size > PixelMemory::kMaxPooledBytes) return false;
        std::lock_guard<std::mutex> lock(mutex_);
        if (count_ == kSlots) {
            // Make room by dropping the oldest entry.
            delete[] slots_[0].data;
            for (int i = 1; i < count_; ++i) slots_[i - 1] = slots_[i];
            --count_;
        }
        slots_[count_++] = {data, size};
        return true;
    }

  private:
    static constexpr int kSlots = 8;
    struct Slot {
        BYTE* data;
        size_t size;
    };
    std::mutex mutex_;
    Slot slots_[kSlots] = {};  // with mutex_
    int count_ = 0;            // with mutex_
};

// Never destroyed, so that buffers released during static destruction still find it.
Pool& ThePool() {
    static Pool* pool = new Pool;
    return *pool;
}

}  // namespace

PixelMemory& PixelMemory::operator=(PixelMemory&& o) noexcept {
    if (this != &o) {
        Release();
        data_ = std::exchange(o.data_, nullptr);
        size_ = std::exchange(o.size_, 0);
    }
    return *this;
}

bool PixelMemory::Allocate(size_t size, bool zero) {
    Release();
    BYTE* p = ThePool().Take(size);
    if (!p) p = new (std::nothrow) BYTE[size];
    if (!p) return false;
    if (zero) std::memset(p, 0, size);
    data_ = p;
    size_ = size;
    return true;
}

void PixelMemory::Release() {
    if (!data_) return;
    if (!ThePool().Put(data_, size_)) delete[] data_;
    data_ = nullptr;
    size_ = 0;
}

}  // namespace tsgdip
