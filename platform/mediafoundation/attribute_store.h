// The GUID-keyed value store behind every IMFAttributes object of the layer.
#pragma once

#include <map>
#include <mutex>
#include <variant>

#include "tscom/com_object.h"
#include "tsmf/attributes.h"
#include "tsmf/errors.h"

namespace tsmf {

// Thread-safe: every method takes the store's own lock.
class AttributeStore {
  public:
    HRESULT GetItemType(REFGUID key, MF_ATTRIBUTE_TYPE* type) const;
    // The type of the out pointer picks T in Get, and with it the one variant alternative this
    // getter accepts.
    HRESULT GetUINT32(REFGUID key, UINT32* value) const { return Get(key, value); }
    HRESULT GetUINT64(REFGUID key, UINT64* value) const { return Get(key, value); }
    HRESULT GetDouble(REFGUID key, double* value) const { return Get(key, value); }
    HRESULT GetGUID(REFGUID key, GUID* value) const { return Get(key, value); }
    HRESULT GetCount(UINT32* count) const;
    // The argument's static type decides which type is stored, so callers must pass exactly the
    // type they mean. A plain int literal does not compile, as it converts equally well to UINT32,
    // UINT64 and double.
    HRESULT Set(REFGUID key, UINT32 value) { return Put(key, value); }
    HRESULT Set(REFGUID key, UINT64 value) { return Put(key, value); }
    HRESULT Set(REFGUID key, double value) { return Put(key, value); }
    HRESULT Set(REFGUID key, const GUID& value) { return Put(key, value); }
    HRESULT DeleteItem(REFGUID key);
    HRESULT DeleteAllItems();

  private:
    using Value = std::variant<UINT32, UINT64, double, GUID>;

    // Checks run in a fixed order: null pointer, missing key, wrong type. On each of these
    // failures *out keeps its old value.
    template <typename T>
    HRESULT Get(REFGUID key, T* out) const {
        if (!out) return E_POINTER;
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = items_.find(key);
        if (it == items_.end()) return MF_E_ATTRIBUTENOTFOUND;
        // Types must match exactly and nothing is widened: a key set to UINT32 7 and read with
        // GetUINT64 gives MF_E_INVALIDTYPE, not 7.
        const T* value = std::get_if<T>(&it->second);
        if (!value) return MF_E_INVALIDTYPE;
        *out = *value;
        return S_OK;
    }
    HRESULT Put(REFGUID key, Value value);

    // Mutable so that the const getters can lock it. It is not recursive, so code holding it must
    // not call another method of the store.
    mutable std::mutex mutex_;
    std::map<GUID, Value> items_;  // with mutex_
};

// IMFAttributes over an AttributeStore, for objects with one interface (the interface of Row)
// that derives from IMFAttributes.
template <typename Row>
class AttributesImpl : public tscom::ComObject<Row> {
  public:
    HRESULT STDMETHODCALLTYPE GetItemType(REFGUID k, MF_ATTRIBUTE_TYPE* t) override {
        return store_.GetItemType(k, t);
    }
    HRESULT STDMETHODCALLTYPE GetUINT32(REFGUID k, UINT32* v) override {
        return store_.GetUINT32(k, v);
    }
    HRESULT STDMETHODCALLTYPE GetUINT64(REFGUID k, UINT64* v) override {
        return store_.GetUINT64(k, v);
    }
    HRESULT STDMETHODCALLTYPE GetDouble(REFGUID k, double* v) override {
        return store_.GetDouble(k, v);
    }
    HRESULT STDMETHODCALLTYPE GetGUID(REFGUID k, GUID* v) override { return store_.GetGUID(k, v); }
    HRESULT STDMETHODCALLTYPE GetCount(UINT32* n) override { return store_.GetCount(n); }
    HRESULT STDMETHODCALLTYPE SetUINT32(REFGUID k, UINT32 v) override { return store_.Set(k, v); }
    HRESULT STDMETHODCALLTYPE SetUINT64(REFGUID k, UINT64 v) override { return store_.Set(k, v); }
    HRESULT STDMETHODCALLTYPE SetDouble(REFGUID k, double v) override { return store_.Set(k, v); }
    // REFGUID is a reference to a const GUID, so this resolves to the GUID overload of Set.
    HRESULT STDMETHODCALLTYPE SetGUID(REFGUID k, REFGUID v) override { return store_.Set(k, v); }
    HRESULT STDMETHODCALLTYPE DeleteItem(REFGUID k) override { return store_.DeleteItem(k); }
    HRESULT STDMETHODCALLTYPE DeleteAllItems() override { return store_.DeleteAllItems(); }

  protected:
    // Derived classes can use the store directly. The lock covers one call at a time, so a
    // GetItemType followed by a getter may see a change made by another thread in between.
    AttributeStore store_;
};

}  // namespace tsmf
