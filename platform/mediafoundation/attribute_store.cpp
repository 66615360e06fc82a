// The GUID-keyed value store behind every IMFAttributes object of the layer.
#include "attribute_store.h"

#include "tscom/entry_point.h"

namespace tsmf {

HRESULT AttributeStore::GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const {
    if (!type) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = items_.find(key);
    if (it == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
    // Indexed by the variant's alternative, so the order must match that of Value: a stored double
    // has index 2 and gives MF_ATTRIBUTE_DOUBLE. A new or moved alternative needs the same change
    // here.
    static constexpr MF_ATTRIBUTE_TYPE kTypes[] = {MF_ATTRIBUTE_UINT32, MF_ATTRIBUTE_UINT64,
                                                   MF_ATTRIBUTE_DOUBLE, MF_ATTRIBUTE_GUID};
    *type = kTypes[it->second.index()];
    return S_OK;
}

HRESULT AttributeStore::GetCount(UINT32* count) const {
    if (!count) return E_POINTER;
    std::lock_guard<std::mutex> lock(mutex_);
    *count = static_cast<UINT32>(items_.size());
    return S_OK;
}

// The one allocation of the attribute setters.
HRESULT AttributeStore::Put(REFGUID key, Value value) try {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces an existing value even when its type differs: a key set as UINT32 and then as
    // double holds a double afterwards.
    items_.insert_or_assign(key, value);
    return S_OK;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT AttributeStore::DeleteItem(REFGUID key) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Erasing a key that is not present does nothing, so the call still returns S_OK.
    items_.erase(key);
    return S_OK;
}

HRESULT AttributeStore::DeleteAllItems() {
    std::lock_guard<std::mutex> lock(mutex_);
    items_.clear();
    return S_OK;
}

}  // namespace tsmf
