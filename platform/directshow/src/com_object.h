// Reference counting and interface lookup shared by the runtime's own COM objects.
#pragma once

#include <tscom/unknown.h>

#include <atomic>

namespace tsds {

// Counts references for an object of this library; the last Release deletes it. Objects start
// with one reference, owned by whoever created them.
class RefCounted {
  public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

  protected:
    virtual ~RefCounted() = default;
    // Runs once when the last reference goes, before the object is deleted, with a temporary
    // reference held: objects it calls may AddRef and Release this one without deleting it.
    virtual void OnFinalRelease() {}
    ULONG AddRefImpl() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG ReleaseImpl() {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            refs_.store(1, std::memory_order_relaxed);
            OnFinalRelease();
            delete this;
        }
        return left;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

// Hands out p as the interface asked for, with a reference added.
template <typename I>
HRESULT GiveInterface(I* p, void** ppv) {
    *ppv = p;
    p->AddRef();
    return S_OK;
}

// Adopts a freshly created object (one reference) and asks it for riid; the creation
// reference is dropped either way, so a failed lookup deletes the object.
template <typename T>
HRESULT QueryNew(T* object, REFIID riid, void** ppv) {
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace tsds

#define TSDS_REFCOUNT_METHODS                    \
    ULONG STDMETHODCALLTYPE AddRef() override {  \
        return AddRefImpl();                     \
    }                                            \
    ULONG STDMETHODCALLTYPE Release() override { \
        return ReleaseImpl();                    \
    }
