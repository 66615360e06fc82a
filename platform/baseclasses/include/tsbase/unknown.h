// CUnknown: reference counting and interface lookup for objects that may be aggregated, and
// the per-module count of live objects.
#pragma once

#include <tscom/unknown.h>

// Object names are wide strings (debugging aid only; they are not copied). On Windows the SDK's
// TCHAR names are the wide ones (the build defines UNICODE).
#if !defined(_WIN32) && !defined(TS_TCHAR_DEFINED)
#define TS_TCHAR_DEFINED
typedef WCHAR TCHAR;
typedef WCHAR* LPTSTR;
typedef const WCHAR* LPCTSTR;
#endif
#ifndef TEXT
#define TEXT(quote) u##quote
#endif
#ifndef NAME
#define NAME(quote) TEXT(quote)
#endif

// The IUnknown of an object itself, which never delegates to an outer object.
struct INonDelegatingUnknown {
    virtual HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingAddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE NonDelegatingRelease() = 0;

  protected:
    ~INonDelegatingUnknown() = default;
};
typedef INonDelegatingUnknown* PNDUNKNOWN;

// Counts the module's live objects, for DllCanUnloadNow. The count is per module: the base
// classes are linked statically into each module with hidden symbols.
class CBaseObject {
  public:
    explicit CBaseObject(LPCTSTR pName);
    virtual ~CBaseObject();
    CBaseObject(const CBaseObject&) = delete;
    CBaseObject& operator=(const CBaseObject&) = delete;

    // Live objects of this module. Thread-safe.
    static LONG ObjectsActive();
    LPCTSTR Name() const { return m_pName; }

  private:
    LPCTSTR m_pName;
    static LONG m_cObjects;
};

// An object with a reference count, created with count 0 and deleted when the count returns
// to 0. With an outer unknown (aggregation) its interfaces' IUnknown methods go to the outer
// object; the outer object holds GetNonDelegatingUnknown(), which always reaches this object.
// Thread-safe.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
  public:
    CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT* phr = nullptr);
    ~CUnknown() override;

    // The controlling unknown: the outer object when aggregated, else this object.
    LPUNKNOWN GetOwner() const { return m_pUnknown; }
    // This object's own IUnknown (never delegating), as handed to an aggregating object.
    LPUNKNOWN GetNonDelegatingUnknown() { return &m_NonDelegating; }

    // Answers IID_IUnknown with the non-delegating unknown; derived classes add their
    // interfaces and fall back to this.
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE NonDelegatingAddRef() override;
    ULONG STDMETHODCALLTYPE NonDelegatingRelease() override;

  protected:
    volatile LONG m_cRef;

  private:
    // IUnknown whose methods are the non-delegating ones, so that COM callers reach them
    // through an ordinary IUnknown pointer.
    class NonDelegatingIUnknown final : public IUnknown {
      public:
        explicit NonDelegatingIUnknown(CUnknown* object) : m_pObject(object) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
            return m_pObject->NonDelegatingQueryInterface(riid, ppv);
        }
        ULONG STDMETHODCALLTYPE AddRef() override { return m_pObject->NonDelegatingAddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_pObject->NonDelegatingRelease(); }

      private:
        CUnknown* m_pObject;
    };

    NonDelegatingIUnknown m_NonDelegating;
    LPUNKNOWN const m_pUnknown;
};

// Hands out an interface pointer: adds a reference through pUnk and stores it in *ppv.
// A null ppv gives E_POINTER.
HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv);

// The delegating IUnknown of a further interface of a CUnknown-derived class.
#define DECLARE_IUNKNOWN                                                         \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override { \
        return GetOwner()->QueryInterface(riid, ppv);                            \
    }                                                                            \
    ULONG STDMETHODCALLTYPE AddRef() override {                                  \
        return GetOwner()->AddRef();                                             \
    }                                                                            \
    ULONG STDMETHODCALLTYPE Release() override {                                 \
        return GetOwner()->Release();                                            \
    }
