// Reference counting shared by the layer's COM objects.
#pragma once

#include <atomic>

#include "tscom/unknown.h"

namespace tsmf {

// Implements AddRef and Release for Derived, which starts with one reference owned by its
// creator and is deleted when the last one is released. Counting is thread-safe.
template <typename Derived, typename Interface>
class ComObject : public Interface {
  public:
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG left = --refs_;
        if (left == 0) delete static_cast<Derived*>(this);
        return left;
    }

  protected:
    ComObject() = default;
    ~ComObject() = default;

    // Answers for IUnknown and each of the given interface identifiers with this object.
    HRESULT AnswerQuery(REFIID riid, void** ppv, std::initializer_list<const IID*> iids) {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = static_cast<IUnknown*>(this);
            AddRef();
            return S_OK;
        }
        for (const IID* iid : iids) {
            if (riid == *iid) {
                *ppv = static_cast<Interface*>(this);
                AddRef();
                return S_OK;
            }
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace tsmf
