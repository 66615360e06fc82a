// Enumerators over a snapshot of interface pointers (pins, filters, monikers) or media types.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/errors.h>
#include <tsdshow/filter_interfaces.h>
#include <tsdshow/graph_interfaces.h>
#include <tsdshow/monikers.h>

#include <mutex>
#include <new>
#include <vector>

#include "media_type_util.h"

namespace tsds {

// IEnum is IEnumPins, IEnumFilters or IEnumMoniker, with its identifier Iid; T the element
// interface. The snapshot is taken at creation, so changes of the source do not disturb an
// enumeration in progress. Thread-safe.
template <typename IEnum, typename T, const IID& Iid>
class PointerEnumerator final : public tscom::ComObject<tscom::Implements<IEnum, Iid>> {
  public:
    explicit PointerEnumerator(std::vector<ComPtr<T>> items, size_t pos = 0)
        : items_(std::move(items)), pos_(pos) {}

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
        *out = new (std::nothrow) PointerEnumerator(items_, pos_);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ~PointerEnumerator() override = default;

    std::mutex mutex_;
    const std::vector<ComPtr<T>> items_;
    size_t pos_;  // guarded by mutex_
};

// Over copies of media types; Next hands out task-memory records (DeleteMediaType frees them).
class MediaTypeEnumerator final
    : public tscom::ComObject<tscom::Implements<IEnumMediaTypes, IID_IEnumMediaTypes>> {
  public:
    // Copies the given types; a failed copy leaves the enumerator with fewer types.
    MediaTypeEnumerator(const AM_MEDIA_TYPE* types, size_t count);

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

using PinEnumerator = PointerEnumerator<IEnumPins, IPin, IID_IEnumPins>;
using FilterEnumerator = PointerEnumerator<IEnumFilters, IBaseFilter, IID_IEnumFilters>;
using MonikerEnumerator = PointerEnumerator<IEnumMoniker, IMoniker, IID_IEnumMoniker>;

}  // namespace tsds
