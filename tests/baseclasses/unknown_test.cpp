// CUnknown: reference counts, object counts, interface lookup and aggregation.
#include <gtest/gtest.h>
#include <tsbase/unknown.h>

namespace {

DEFINE_GUID(IID_ITestValue, 0x1C3A0F55, 0x8E2B, 0x4C1D, 0x9A, 0x31, 0x55, 0x10, 0x22, 0x33, 0x44,
            0x01);
struct ITestValue : public IUnknown {
    virtual int STDMETHODCALLTYPE Value() = 0;

  protected:
    ~ITestValue() = default;
};

// An object with one own interface.
class Inner : public CUnknown, public ITestValue {
  public:
    explicit Inner(LPUNKNOWN outer, bool* destroyed = nullptr)
        : CUnknown(NAME("inner"), outer), destroyed_(destroyed) {}
    ~Inner() override {
        if (destroyed_) *destroyed_ = true;
    }
    DECLARE_IUNKNOWN
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_ITestValue) return GetInterface(static_cast<ITestValue*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }
    int STDMETHODCALLTYPE Value() override { return 42; }

  private:
    bool* destroyed_;
};

// A plain COM object that aggregates an Inner and exposes its interface as its own.
class Outer final : public IUnknown {
  public:
    Outer() {
        inner_ = (new Inner(this, &innerDestroyed))->GetNonDelegatingUnknown();
        inner_->AddRef();
    }
    ~Outer() { inner_->Release(); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown) {
            *ppv = this;
            AddRef();
            return S_OK;
        }
        return inner_->QueryInterface(riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        ULONG r = --refs;
        if (r == 0) delete this;
        return r;
    }
    ULONG refs = 1;
    bool innerDestroyed = false;
    IUnknown* inner_;
};

TEST(Unknown, LivesUntilTheLastReleaseAndIsCounted) {
    LONG before = CBaseObject::ObjectsActive();
    bool destroyed = false;
    auto* obj = new Inner(nullptr, &destroyed);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before + 1);
    ITestValue* value = nullptr;
    ASSERT_EQ(obj->NonDelegatingQueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value)),
              S_OK);
    EXPECT_EQ(value->Value(), 42);
    IUnknown* unk = nullptr;
    ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    EXPECT_EQ(unk, obj->GetNonDelegatingUnknown()) << "IUnknown identity is the object's own";
    EXPECT_EQ(value->AddRef(), 3u);
    EXPECT_EQ(value->Release(), 2u);
    EXPECT_EQ(unk->Release(), 1u);
    EXPECT_FALSE(destroyed);
    EXPECT_EQ(value->Release(), 0u);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(CBaseObject::ObjectsActive(), before);
}

TEST(Unknown, UnknownInterfaceAndNullPointer) {
    auto* obj = new Inner(nullptr);
    obj->NonDelegatingAddRef();
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(obj->NonDelegatingQueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(obj->NonDelegatingQueryInterface(IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(GetInterface(obj->GetNonDelegatingUnknown(), nullptr), E_POINTER);
    obj->NonDelegatingRelease();
}

TEST(Unknown, AggregatedObjectDelegatesToItsOwner) {
    auto* outer = new Outer;
    ITestValue* value = nullptr;
    ASSERT_EQ(outer->QueryInterface(IID_ITestValue, reinterpret_cast<void**>(&value)), S_OK);
    EXPECT_EQ(value->Value(), 42);
    EXPECT_EQ(outer->refs, 2u) << "the reference was taken on the outer object";
    IUnknown* unk = nullptr;
    ASSERT_EQ(value->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unk)), S_OK);
    EXPECT_EQ(unk, static_cast<IUnknown*>(outer)) << "identity is the outer object";
    unk->Release();
    value->Release();
    EXPECT_EQ(outer->refs, 1u);
    outer->Release();  // also releases the inner object
}

}  // namespace
