// Media samples: MFCreateSample.
#include <mutex>
#include <new>
#include <optional>
#include <vector>

#include "attribute_store.h"
#include "tscom/entry_point.h"
#include "tsmf/platform.h"

namespace tsmf {
namespace {

// Keeps an ordered list of media buffers with an optional time and duration, all behind one mutex,
// so each call sees a consistent state but a sequence of calls does not. The sample holds
// references to its buffers and copies no pixels. The sink writer reads the time first, then the
// count, then the buffers by index.
class Sample final
    : public AttributesImpl<tscom::Implements<IMFSample, IID_IMFSample, IID_IMFAttributes>> {
  public:
    HRESULT STDMETHODCALLTYPE GetSampleTime(LONGLONG* phnsSampleTime) override {
        return GetTime(time_, phnsSampleTime, MF_E_NO_SAMPLE_TIMESTAMP);
    }
    HRESULT STDMETHODCALLTYPE SetSampleTime(LONGLONG hnsSampleTime) override {
        std::lock_guard<std::mutex> lock(mutex_);
        time_ = hnsSampleTime;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSampleDuration(LONGLONG* phnsSampleDuration) override {
        return GetTime(duration_, phnsSampleDuration, MF_E_NO_SAMPLE_DURATION);
    }
    HRESULT STDMETHODCALLTYPE SetSampleDuration(LONGLONG hnsSampleDuration) override {
        std::lock_guard<std::mutex> lock(mutex_);
        duration_ = hnsSampleDuration;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferCount(DWORD* pdwBufferCount) override {
        if (!pdwBufferCount) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *pdwBufferCount = static_cast<DWORD>(buffers_.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetBufferByIndex(DWORD dwIndex, IMFMediaBuffer** ppBuffer) override {
        if (!ppBuffer) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        // On an empty sample even index 0 is refused, as 0 >= 0.
        if (dwIndex >= buffers_.size()) return E_INVALIDARG;
        *ppBuffer = buffers_[dwIndex].Get();
        (*ppBuffer)->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddBuffer(IMFMediaBuffer* pBuffer) override try {
        if (!pBuffer) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        // Appends without looking for duplicates, so a buffer added twice is counted twice. If the
        // vector cannot grow, the list stays as it was.
        buffers_.emplace_back(pBuffer);
        return S_OK;
    } catch (...) {
        return TsEntryPointFailure();
    }
    HRESULT STDMETHODCALLTYPE RemoveAllBuffers() override {
        std::vector<ComPtr<IMFMediaBuffer>> dropped;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The swap lets the references go after the lock is released: a buffer's last Release
            // may run foreign code, which would deadlock if it called back into this sample.
            dropped.swap(buffers_);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTotalLength(DWORD* pcbTotalLength) override {
        if (!pcbTotalLength) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        // Lengths of 100 and 50 give 150; a sample without buffers gives 0.
        DWORD total = 0;
        for (const auto& b : buffers_) {
            DWORD n = 0;
            b->GetCurrentLength(&n);
            total += n;
        }
        *pcbTotalLength = total;
        return S_OK;
    }

  private:
    // Takes the optional by reference so that it is read only once the lock is held. When unset,
    // *out is left untouched.
    HRESULT GetTime(const std::optional<LONGLONG>& value, LONGLONG* out, HRESULT missing) {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        if (!value) return missing;
        *out = *value;
        return S_OK;
    }

    std::mutex mutex_;
    // Empty until first set, which keeps a time of 0 distinct from no time.
    std::optional<LONGLONG> time_;                 // with mutex_
    std::optional<LONGLONG> duration_;             // with mutex_
    std::vector<ComPtr<IMFMediaBuffer>> buffers_;  // with mutex_
};

}  // namespace
}  // namespace tsmf

HRESULT MFCreateSample(IMFSample** ppIMFSample) {
    if (!ppIMFSample) return E_POINTER;
    *ppIMFSample = new (std::nothrow) tsmf::Sample();
    // When allocation fails the caller's pointer has already been set to null.
    return *ppIMFSample ? S_OK : E_OUTOFMEMORY;
}
