// System-memory media buffers: MFCreateMemoryBuffer.
#include <cstdlib>
#include <mutex>
#include <new>
#include <vector>

#include "tscom/com_object.h"
#include "tsmf/errors.h"
#include "tsmf/platform.h"

namespace tsmf {
namespace {

// The memory is aligned for SIMD readers (the colour converter reads it with vector loads).
constexpr size_t kAlignment = 64;

size_t RoundedSize(DWORD max) {
    const size_t rounded = (size_t(max) + kAlignment - 1) / kAlignment * kAlignment;
    return rounded ? rounded : kAlignment;
}

// Large blocks of released buffers, kept for the next buffer of the same size. A host makes a
// buffer per frame (the encoder's RGB32 picture, 300 kB at 320x240), and glibc serves blocks
// that large with mmap: each frame mapped, faulted in page by page, zeroed by the kernel and
// unmapped again. A few blocks are kept, bounded in number and bytes; smaller ones go back to
// malloc, which reuses them cheaply anyway. Thread-safe.
class BlockCache {
  public:
    static BlockCache& Instance() {
        // Never destroyed: buffers may be released while the process exits.
        static BlockCache* cache = new BlockCache;
        return *cache;
    }
    // The newest kept block of exactly bytes (RoundedSize: its pages are the likeliest still
    // in the caches), or a new one; null when out of memory.
    BYTE* Take(size_t bytes) {
        if (bytes >= kSmallest) {
            std::lock_guard<std::mutex> lock(mutex_);
            for (size_t i = blocks_.size(); i-- > 0;) {
                if (blocks_[i].bytes != bytes) continue;
                BYTE* data = blocks_[i].data;
                total_ -= bytes;
                blocks_.erase(blocks_.begin() + ptrdiff_t(i));
                return data;
            }
        }
        return static_cast<BYTE*>(std::aligned_alloc(kAlignment, bytes));
    }
    // Keeps or frees a block Take gave.
    void Give(BYTE* data, size_t bytes) {
        if (bytes >= kSmallest && bytes <= kMostBytes) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The oldest blocks make room (a size no longer asked for goes first).
            while (!blocks_.empty() &&
                   (blocks_.size() >= kMostBlocks || total_ + bytes > kMostBytes)) {
                std::free(blocks_.front().data);
                total_ -= blocks_.front().bytes;
                blocks_.erase(blocks_.begin());
            }
            blocks_.push_back({data, bytes});
            total_ += bytes;
            return;
        }
        std::free(data);
    }

  private:
    static constexpr size_t kSmallest = 64 * 1024;
    static constexpr size_t kMostBlocks = 4;
    static constexpr size_t kMostBytes = 32 * 1024 * 1024;  // four 1920x1080 RGB32 pictures
    struct Block {
        BYTE* data;
        size_t bytes;
    };
    std::mutex mutex_;
    std::vector<Block> blocks_;  // oldest first; with mutex_
    size_t total_ = 0;           // bytes in blocks_; with mutex_
};

class MemoryBuffer final
    : public tscom::ComObject<tscom::Implements<IMFMediaBuffer, IID_IMFMediaBuffer>> {
  public:
    // Takes ownership of data, a block of RoundedSize(max) bytes from the block cache.
    MemoryBuffer(BYTE* data, DWORD max) : data_(data), max_(max) {}
    ~MemoryBuffer() override { BlockCache::Instance().Give(data_, RoundedSize(max_)); }

    HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength,
                                   DWORD* pcbCurrentLength) override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++locks_;
        if (ppbBuffer) *ppbBuffer = data_;
        if (pcbMaxLength) *pcbMaxLength = max_;
        if (pcbCurrentLength) *pcbCurrentLength = current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Unlock() override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (locks_ == 0) return MF_E_INVALIDREQUEST;
        --locks_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) override {
        if (!pcbCurrentLength) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *pcbCurrentLength = current_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cbCurrentLength > max_) return E_INVALIDARG;
        current_ = cbCurrentLength;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) override {
        if (!pcbMaxLength) return E_POINTER;
        *pcbMaxLength = max_;
        return S_OK;
    }

  private:
    BYTE* const data_;
    const DWORD max_;
    std::mutex mutex_;
    DWORD current_ = 0;  // with mutex_
    DWORD locks_ = 0;    // with mutex_
};

}  // namespace
}  // namespace tsmf

HRESULT MFCreateMemoryBuffer(DWORD cbMaxLength, IMFMediaBuffer** ppBuffer) {
    if (!ppBuffer) return E_POINTER;
    *ppBuffer = nullptr;
    const size_t bytes = tsmf::RoundedSize(cbMaxLength);
    BYTE* data = tsmf::BlockCache::Instance().Take(bytes);
    if (!data) return E_OUTOFMEMORY;
    *ppBuffer = new (std::nothrow) tsmf::MemoryBuffer(data, cbMaxLength);
    if (!*ppBuffer) {
        tsmf::BlockCache::Instance().Give(data, bytes);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
