// System-memory media buffers: MFCreateMemoryBuffer.
#include <cstdlib>
#include <mutex>
#include <new>

#include "tscom/com_object.h"
#include "tsmf/errors.h"
#include "tsmf/platform.h"

namespace tsmf {
namespace {

// The memory is aligned for SIMD readers (the colour converter reads it with vector loads).
constexpr size_t kAlignment = 64;

class MemoryBuffer final
    : public tscom::ComObject<tscom::Implements<IMFMediaBuffer, IID_IMFMediaBuffer>> {
  public:
    // Takes ownership of data, which holds max bytes.
    MemoryBuffer(BYTE* data, DWORD max) : data_(data), max_(max) {}
    ~MemoryBuffer() override { std::free(data_); }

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
    size_t rounded =
        (size_t(cbMaxLength) + tsmf::kAlignment - 1) / tsmf::kAlignment * tsmf::kAlignment;
    auto* data = static_cast<BYTE*>(
        std::aligned_alloc(tsmf::kAlignment, rounded ? rounded : tsmf::kAlignment));
    if (!data) return E_OUTOFMEMORY;
    *ppBuffer = new (std::nothrow) tsmf::MemoryBuffer(data, cbMaxLength);
    if (!*ppBuffer) {
        std::free(data);
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
