// Enumerators over a snapshot of interface pointers (pins, filters, monikers) or media types.
#pragma once

#include <tsdshow/errors.h>
#include <tsdshow/filter_interfaces.h>

#include <mutex>
#include <new>
#include <vector>

#include "com_object.h"
#include "media_type_util.h"

namespace tsds {

// IEnum is IEnumPins, IEnumFilters or IEnumMoniker; T the element interface. The snapshot is
// taken at creation, so changes of the source do not disturb an enumeration in progress.
// Thread-safe.
template <typename IEnum, typename T>
class PointerEnumerator final : public IEnum, private RefCounted {
  public:
    PointerEnumerator(const GUID& iid, std::vector<ComPtr<T>> items, size_t pos = 0)
        : iid_(iid), items_(std::move(items)), pos_(pos) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == iid_)
            return GiveInterface(static_cast<IEnum*>(this), ppv);
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    TSDS_REFCOUNT_METHODS

    HRESULT STDMETHODCALLTYPE Next(ULONG count, T** out, ULONG* fetched) override {
        if (!out) return E_POINTER;
        if (count != 1 && !fetched) return E_INVALIDARG;
        std::lock_guard<std::mutex> lock(mutex_);
        ULONG n = 0;
        while (n < count && pos_ < items_.size()) {
            out[n] = items_[pos_++].Get();
            out[n]->AddRef();
            ++n;
        }
        if (fetched) *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.size() - pos_ < count) {
            pos_ = items_.size();
            return S_FALSE;
        }
        pos_ += count;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override {
        std::lock_guard<std::mutex> lock(mutex_);
        pos_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnum** out) override {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        *out = new (std::nothrow) PointerEnumerator(iid_, items_, pos_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ~PointerEnumerator() override = default;

    const GUID iid_;
    std::mutex mutex_;
    const std::vector<ComPtr<T>> items_;
    size_t pos_;  // guarded by mutex_
};

// Over copies of media types; Next hands out task-memory records (DeleteMediaType frees them).
class MediaTypeEnumerator final : public IEnumMediaTypes, private RefCounted {
  public:
    // Copies the given types; a failed copy leaves the enumerator with fewer types.
    MediaTypeEnumerator(const AM_MEDIA_TYPE* types, size_t count);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    TSDS_REFCOUNT_METHODS
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** out) override;

  private:
    ~MediaTypeEnumerator() override;

    std::mutex mutex_;
    std::vector<AM_MEDIA_TYPE> types_;  // deep copies, owned
    size_t pos_ = 0;                    // guarded by mutex_
};

}  // namespace tsds
