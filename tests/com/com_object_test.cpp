// The COM object template of the platform layers: identity, interface tables, counting and
// lifetime.
#include <gtest/gtest.h>
#include <tscom/com_object.h>

#include <thread>
#include <vector>

namespace {

// Checks the tscom templates through small classes whose methods return distinct numbers, so a
// wrong interface pointer shows as a wrong value. Thing is a plain object with two interface rows,
// ExtendedThing adds a row to it, and Owner holds one part that shares its identity and one that
// has its own. Destructors add to an int owned by the test, which lets each test see when the
// object dies. Objects start with one reference, which the test drops with Release or hands to
// QueryNew.
DEFINE_GUID(IID_ITestBase, 0x5d0c1a01, 0x7e21, 0x4c4e, 0x9a, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50,
            0x01);
DEFINE_GUID(IID_ITestDerived, 0x5d0c1a02, 0x7e21, 0x4c4e, 0x9a, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50,
            0x02);
DEFINE_GUID(IID_ITestOther, 0x5d0c1a03, 0x7e21, 0x4c4e, 0x9a, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50,
            0x03);
DEFINE_GUID(IID_ITestExtra, 0x5d0c1a04, 0x7e21, 0x4c4e, 0x9a, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50,
            0x04);
DEFINE_GUID(IID_ITestUnknown, 0x5d0c1a05, 0x7e21, 0x4c4e, 0x9a, 0x01, 0x10, 0x20, 0x30, 0x40, 0x50,
            0x05);

struct ITestBase : IUnknown {
    virtual int STDMETHODCALLTYPE BaseValue() = 0;
};
// Single inheritance from ITestBase lets one pointer serve both identifiers, which is why Thing
// can list IID_ITestBase in the same row as IID_ITestDerived.
struct ITestDerived : ITestBase {
    virtual int STDMETHODCALLTYPE DerivedValue() = 0;
};
struct ITestOther : IUnknown {
    virtual int STDMETHODCALLTYPE OtherValue() = 0;
};
struct ITestExtra : IUnknown {
    virtual int STDMETHODCALLTYPE ExtraValue() = 0;
};

using tscom::Implements;

// Two interfaces, the first answering for its base too. Counts its deletions and final steps.
class Thing : public tscom::ComObject<Implements<ITestDerived, IID_ITestDerived, IID_ITestBase>,
                                      Implements<ITestOther, IID_ITestOther>> {
  public:
    // The ints must outlive the object, since the last Release writes to them. Without finals the
    // final step does nothing.
    Thing(int* deleted, int* finals = nullptr) : deleted_(deleted), finals_(finals) {}
    int STDMETHODCALLTYPE BaseValue() override { return 1; }
    int STDMETHODCALLTYPE DerivedValue() override { return 2; }
    int STDMETHODCALLTYPE OtherValue() override { return 3; }
    // Release returns the count left after it, so the pair reads the count without changing it: 1
    // goes to 2 and back to 1. The caller must hold a reference, or the Release here would be the
    // last.
    ULONG Count() {
        AddRef();
        return Release();
    }

  protected:
    // Protected, so a test cannot delete the object or put it on the stack; it has to go through
    // Release.
    ~Thing() override { ++*deleted_; }
    // Takes and drops a reference, as a final step that calls others may.
    void OnFinalRelease() override {
        if (!finals_) return;
        ++*finals_;
        // The count has already run out when this step starts. The pair must not bring it to a
        // second last Release, which would run this step again and delete twice.
        AddRef();
        Release();
    }

  private:
    int* deleted_;
    int* finals_;
};

// Thing with one more interface.
class ExtendedThing final : public tscom::ComExtend<Thing, Implements<ITestExtra, IID_ITestExtra>> {
  public:
    using ComExtend::ComExtend;
    int STDMETHODCALLTYPE ExtraValue() override { return 4; }
};

// A part that lives in its owner: its own identity, the owner's count.
class Member final : public tscom::ComMember<Implements<ITestExtra, IID_ITestExtra>> {
  public:
    explicit Member(IUnknown* owner) : ComMember(owner) {}
    int STDMETHODCALLTYPE ExtraValue() override { return 5; }
};

// Names no identifier, unlike Member: the facet has no table of its own, and queries on it are
// answered by the owner. Owner::QueryPart is what ties it to IID_ITestExtra.
class Facet final : public tscom::ComFacet<ITestExtra> {
  public:
    explicit Facet(IUnknown* owner) : ComFacet(owner) {}
    int STDMETHODCALLTYPE ExtraValue() override { return 6; }
};

// An object whose ITestExtra is a facet (answered through QueryPart), and that owns a member.
class Owner final : public tscom::ComObject<Implements<ITestBase, IID_ITestBase>> {
  public:
    // Both parts get the owner's identity pointer while the owner is still being built. They are
    // held by value, so they end with the owner and must not outlive it.
    explicit Owner(int* deleted)
        : deleted_(deleted), facet_(ComIdentity()), member_(ComIdentity()) {}
    int STDMETHODCALLTYPE BaseValue() override { return 7; }
    // Adds no reference; a caller that keeps the pointer must take one itself.
    Member* member() { return &member_; }

  private:
    ~Owner() override { ++*deleted_; }
    // Reached for an identifier outside the Implements row. It hands back a bare pointer without
    // AddRef, so the reference the client receives is taken by the caller of this method; nullptr
    // means the part is not here.
    IUnknown* QueryPart(REFIID riid) override {
        return riid == IID_ITestExtra ? static_cast<ITestExtra*>(&facet_) : nullptr;
    }
    int* deleted_;
    Facet facet_;
    Member member_;
};

// Drops its reference before returning, so the result is good for comparing addresses and stays
// valid only while the test holds another reference. COM requires the same IUnknown pointer from
// every interface of one object, which makes the comparison a test of identity.
IUnknown* Unknown(IUnknown* p) {
    void* out = nullptr;
    EXPECT_EQ(p->QueryInterface(IID_IUnknown, &out), S_OK);
    static_cast<IUnknown*>(out)->Release();
    return static_cast<IUnknown*>(out);
}

TEST(ComObject, AnswersTheTableWithOneIdentity) {
    int deleted = 0;
    auto* thing = new Thing(&deleted);
    // Thing contains an IUnknown under each of its two interfaces, so a direct cast would be
    // ambiguous. Going through ITestDerived picks the first one, which is the identity expected
    // below.
    IUnknown* identity = Unknown(static_cast<ITestDerived*>(thing));
    EXPECT_EQ(identity, static_cast<IUnknown*>(static_cast<ITestDerived*>(thing)));

    struct Case {
        const char* name;
        const IID* iid;
        HRESULT hr;
        int value;  // of the interface handed out: Base, Derived or Other value
    };
    const Case cases[] = {
        {"own interface", &IID_ITestDerived, S_OK, 2},
        {"base of the first row", &IID_ITestBase, S_OK, 1},
        {"second row", &IID_ITestOther, S_OK, 3},
        {"unknown identifier", &IID_ITestUnknown, E_NOINTERFACE, 0},
        {"a row of another class", &IID_ITestExtra, E_NOINTERFACE, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null start value proves that a failed query sets the output to nullptr itself.
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(thing->QueryInterface(*c.iid, &out), c.hr);
        if (FAILED(c.hr)) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr);
        // The void pointer must be cast back to the very interface that was asked for. ITestOther
        // lies at another address in the object than ITestDerived, so a wrong cast would call
        // through the wrong table.
        if (*c.iid == IID_ITestOther) {
            auto* other = static_cast<ITestOther*>(out);
            EXPECT_EQ(other->OtherValue(), c.value);
            EXPECT_EQ(Unknown(other), identity);  // IUnknown asked from the second interface
            other->Release();
        } else if (*c.iid == IID_ITestBase) {
            auto* base = static_cast<ITestBase*>(out);
            EXPECT_EQ(base->BaseValue(), c.value);
            EXPECT_EQ(Unknown(base), identity);
            base->Release();
        } else {
            auto* derived = static_cast<ITestDerived*>(out);
            EXPECT_EQ(derived->DerivedValue(), c.value);
            derived->Release();
        }
    }
    EXPECT_EQ(thing->QueryInterface(IID_ITestBase, nullptr), E_POINTER);
    EXPECT_EQ(thing->Count(), 1u);  // no query above left a reference behind
    EXPECT_EQ(deleted, 0);
    thing->Release();
    EXPECT_EQ(deleted, 1);
}

TEST(ComObject, LastReleaseRunsTheFinalStepOnceAndDeletesOnce) {
    int deleted = 0, finals = 0;
    auto* thing = new Thing(&deleted, &finals);
    EXPECT_EQ(thing->AddRef(), 2u);
    EXPECT_EQ(thing->Release(), 1u);
    EXPECT_EQ(deleted, 0);
    EXPECT_EQ(thing->Release(), 0u);  // the final step's own AddRef/Release deletes nothing
    EXPECT_EQ(finals, 1);
    EXPECT_EQ(deleted, 1);
}

TEST(ComObject, CountsAcrossThreads) {
    int deleted = 0;
    auto* thing = new Thing(&deleted);
    // 8 threads of 20000 rounds, each taking two references and dropping two. One lost update
    // among these 160000 rounds would leave a count other than 1 or delete the object early.
    constexpr int kThreads = 8, kRounds = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([thing] {
            for (int i = 0; i < kRounds; ++i) {
                // Declared inside the loop so that its reference is dropped at the end of every
                // round.
                ComPtr<ITestOther> other;
                if (thing->QueryInterface(IID_ITestOther, other.AsVoidOut()) != S_OK) return;
                thing->AddRef();
                thing->Release();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(thing->Count(), 1u);
    EXPECT_EQ(deleted, 0);
    thing->Release();
    EXPECT_EQ(deleted, 1);
}

TEST(ComExtend, AddsRowsAndKeepsTheBaseIdentityAndCount) {
    int deleted = 0;
    auto* thing = new ExtendedThing(&deleted);
    IUnknown* identity = Unknown(static_cast<ITestDerived*>(thing));
    ComPtr<ITestExtra> extra;
    ASSERT_EQ(thing->QueryInterface(IID_ITestExtra, extra.AsVoidOut()), S_OK);
    EXPECT_EQ(extra->ExtraValue(), 4);
    EXPECT_EQ(Unknown(extra.Get()), identity);
    ComPtr<ITestBase> base;
    ASSERT_EQ(extra->QueryInterface(IID_ITestBase, base.AsVoidOut()), S_OK);  // the base's rows
    EXPECT_EQ(base->BaseValue(), 1);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(extra->QueryInterface(IID_ITestUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(extra->QueryInterface(IID_ITestExtra, nullptr), E_POINTER);
    // Both pointers must let go first, so that the count of 1 below is the creation reference
    // alone.
    extra.Reset();
    base.Reset();
    EXPECT_EQ(thing->Count(), 1u);
    thing->Release();  // the derived class's destructor runs through the base's Release
    EXPECT_EQ(deleted, 1);
}

TEST(ComMemberAndFacet, LiveWithTheirOwner) {
    int deleted = 0;
    auto* owner = new Owner(&deleted);
    IUnknown* identity = Unknown(owner);

    // The facet is the owner: same identity, same table.
    ComPtr<ITestExtra> facet;
    ASSERT_EQ(owner->QueryInterface(IID_ITestExtra, facet.AsVoidOut()), S_OK);
    EXPECT_EQ(facet->ExtraValue(), 6);
    EXPECT_EQ(Unknown(facet.Get()), identity);
    ComPtr<ITestBase> base;
    EXPECT_EQ(facet->QueryInterface(IID_ITestBase, base.AsVoidOut()), S_OK);

    // The member is an object of its own that holds its owner.
    ComPtr<ITestExtra> member(owner->member());
    EXPECT_EQ(member->ExtraValue(), 5);
    // Unlike the facet, the member answers IUnknown with its own address and does not know the
    // owner's ITestBase.
    EXPECT_EQ(Unknown(member.Get()), static_cast<IUnknown*>(owner->member()));
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(member->QueryInterface(IID_ITestBase, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    // Order matters: once these two and the creation reference are gone, the member's pointer is
    // the last thing that can keep the owner alive.
    facet.Reset();
    base.Reset();
    owner->Release();
    EXPECT_EQ(deleted, 0);  // the member's reference keeps the owner
    member.Reset();
    EXPECT_EQ(deleted, 1);
}

TEST(QueryNew, AdoptsTheCreationReference) {
    int deleted = 0;
    ComPtr<ITestOther> other;
    // QueryNew gives up the creation reference after the query, so other holds the single one left
    // and its Reset deletes the object.
    EXPECT_EQ(tscom::QueryNew(new Thing(&deleted), IID_ITestOther, other.AsVoidOut()), S_OK);
    EXPECT_EQ(other->OtherValue(), 3);
    other.Reset();
    EXPECT_EQ(deleted, 1);

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(tscom::QueryNew(new Thing(&deleted), IID_ITestUnknown, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(deleted, 2);  // a failed query deletes the new object
    // A null object stands for a failed allocation. The cast gives the template its type, which a
    // bare nullptr could not.
    EXPECT_EQ(tscom::QueryNew(static_cast<Thing*>(nullptr), IID_ITestOther, &out), E_OUTOFMEMORY);
    // Even with nowhere to put the result the new object is deleted, which brings the count of
    // deletions to 3.
    EXPECT_EQ(tscom::QueryNew(new Thing(&deleted), IID_ITestOther, nullptr), E_POINTER);
    EXPECT_EQ(deleted, 3);
}

}  // namespace
