// The media type enumerator (the pointer enumerators are templates in the header).
#include "enumerators.h"

namespace tsds {

// Hands out media types from a private snapshot: the constructor deep-copies the given records,
// Next creates a fresh copy for the caller at the current position, and the destructor frees the
// snapshot. Records already given out therefore outlive the enumerator.
MediaTypeEnumerator::MediaTypeEnumerator(const AM_MEDIA_TYPE* types, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        AM_MEDIA_TYPE copy;
        if (SUCCEEDED(CopyMediaType(&copy, types[i]))) types_.push_back(copy);
    }
}

MediaTypeEnumerator::~MediaTypeEnumerator() {
    for (AM_MEDIA_TYPE& mt : types_) FreeMediaType(mt);
}

HRESULT MediaTypeEnumerator::Next(ULONG count, AM_MEDIA_TYPE** out, ULONG* fetched) {
    if (!out) return E_POINTER;
    // With several records asked for, fetched is the only way to learn how many arrived, so it may
    // be null only for a count of 1.
    if (count != 1 && !fetched) return E_INVALIDARG;
    std::lock_guard<std::mutex> lock(mutex_);
    ULONG n = 0;
    while (n < count && pos_ < types_.size()) {
        out[n] = CreateMediaType(types_[pos_]);
        // pos_ does not move when the allocation fails, so the next call tries the same type
        // again.
        if (!out[n]) break;
        ++pos_;
        ++n;
    }
    if (fetched) *fetched = n;
    return n == count ? S_OK : S_FALSE;
}

HRESULT MediaTypeEnumerator::Skip(ULONG count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 3 types at position 1, Skip(5) finds 2 left, moves to 3 and answers S_FALSE.
    if (types_.size() - pos_ < count) {
        pos_ = types_.size();
        return S_FALSE;
    }
    pos_ += count;
    return S_OK;
}

HRESULT MediaTypeEnumerator::Reset() {
    std::lock_guard<std::mutex> lock(mutex_);
    pos_ = 0;
    return S_OK;
}

HRESULT MediaTypeEnumerator::Clone(IEnumMediaTypes** out) {
    if (!out) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    auto* copy = new (std::nothrow) MediaTypeEnumerator(types_.data(), types_.size());
    if (!copy) return E_OUTOFMEMORY;
    copy->pos_ = pos_;
    *out = copy;
    return S_OK;
}

}  // namespace tsds
