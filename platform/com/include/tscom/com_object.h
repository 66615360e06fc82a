// The COM object model of the platform layers: reference counting and QueryInterface from a
// compile-time table of interfaces (ComObject), with forms for objects that live inside another
// one (ComMember, ComFacet) and for a class that adds interfaces to another (ComExtend).
#pragma once

#include <atomic>

#include "tscom/unknown.h"

namespace tscom {

// One row of an object's interface table: QueryInterface answers each of Iids with the object's
// I. Iids lists I's own identifier and those of the bases of I that the object answers for.
template <typename I, const IID&... Iids>
struct Implements {
    static_assert(sizeof...(Iids) > 0, "a row answers at least one identifier");
    using Interface = I;
    static bool Answers(REFIID riid) { return ((riid == Iids) || ...); }
};

namespace detail {

// The I of the first row that answers riid, as an IUnknown (I inherits IUnknown singly, so it
// is the same pointer); null when no row does.
template <typename Self, typename Row, typename... Rows>
IUnknown* Lookup(Self* self, REFIID riid) {
    if (Row::Answers(riid)) return static_cast<typename Row::Interface*>(self);
    if constexpr (sizeof...(Rows) > 0) {
        return Lookup<Self, Rows...>(self, riid);
    } else {
        return nullptr;
    }
}

template <typename Row, typename... Rows>
struct FirstRow {
    using Interface = typename Row::Interface;
};

// Hands out p with a reference added; E_NOINTERFACE with *ppv null when p is null.
inline HRESULT Give(IUnknown* p, void** ppv) {
    *ppv = p;
    if (!p) return E_NOINTERFACE;
    p->AddRef();
    return S_OK;
}

}  // namespace detail

// An object with its own identity and reference count, implementing the interfaces of its rows.
// It starts with one reference, owned by its creator; the last Release runs OnFinalRelease and
// deletes it. IUnknown is the first row's interface, whatever interface it is asked from.
// Counting is thread-safe. Interfaces keep their layout: the virtual destructor and the hooks
// come after the first interface's methods in its table.
template <typename... Rows>
class ComObject : public Rows::Interface... {
  public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        IUnknown* p =
            riid == IID_IUnknown ? ComIdentity() : detail::Lookup<ComObject, Rows...>(this, riid);
        if (!p) p = QueryPart(riid);
        return detail::Give(p, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            // A temporary reference for the final step: what it calls may AddRef and Release
            // this object without deleting it a second time.
            refs_.store(1, std::memory_order_relaxed);
            OnFinalRelease();
            delete this;
        }
        return left;
    }

  protected:
    ComObject() = default;
    virtual ~ComObject() = default;

    // Runs once when the last reference goes, before the object is deleted.
    virtual void OnFinalRelease() {}
    // Interfaces answered by a part of the object that is not one of its bases (a ComFacet);
    // null for none. Asked only for identifiers that no row answers.
    virtual IUnknown* QueryPart(REFIID) { return nullptr; }
    IUnknown* ComIdentity() {
        return static_cast<typename detail::FirstRow<Rows...>::Interface*>(this);
    }

  private:
    std::atomic<ULONG> refs_{1};
};

// Adds rows to the object class Base (a ComObject or another ComExtend) for a class that derives
// from it: identity, reference count and lifetime stay Base's.
template <typename Base, typename... Rows>
class ComExtend : public Base, public Rows::Interface... {
  public:
    using Base::Base;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (IUnknown* p = detail::Lookup<ComExtend, Rows...>(this, riid))
            return detail::Give(p, ppv);
        return Base::QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return Base::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Base::Release(); }

  protected:
    ~ComExtend() override = default;
};

// An object that lives inside an owner and is destroyed with it (a filter's pin): an identity and
// table of its own, but AddRef and Release are the owner's, so a reference to the member keeps
// the owner alive. The owner deletes it.
template <typename... Rows>
class ComMember : public Rows::Interface... {
  public:
    ComMember(const ComMember&) = delete;
    ComMember& operator=(const ComMember&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        IUnknown* p = riid == IID_IUnknown
                          ? static_cast<typename detail::FirstRow<Rows...>::Interface*>(this)
                          : detail::Lookup<ComMember, Rows...>(this, riid);
        return detail::Give(p, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

  protected:
    // owner is not counted: it owns this object.
    explicit ComMember(IUnknown* owner) : owner_(owner) {}
    ~ComMember() = default;

  private:
    IUnknown* const owner_;
};

// One interface of an owner that cannot be a base of the owner (its methods would clash with
// another interface's): QueryInterface, AddRef and Release are all the owner's, so identity,
// table and count are too. The owner answers for it through ComObject::QueryPart and deletes it.
template <typename I>
class ComFacet : public I {
  public:
    ComFacet(const ComFacet&) = delete;
    ComFacet& operator=(const ComFacet&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        return owner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return owner_->AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return owner_->Release(); }

  protected:
    explicit ComFacet(IUnknown* owner) : owner_(owner) {}
    ~ComFacet() = default;

  private:
    IUnknown* const owner_;
};

// Adopts a freshly created object (its one creation reference) and asks it for riid; the
// creation reference is dropped either way, so a failed query deletes the object. A null object
// (a failed new (std::nothrow)) gives E_OUTOFMEMORY with *ppv null.
template <typename T>
HRESULT QueryNew(T* object, REFIID riid, void** ppv) {
    if (!ppv) {
        if (object) object->Release();
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

}  // namespace tscom
