// CUnknown: reference counting and interface lookup for objects that may be aggregated.
#include "tsbase/unknown.h"

#include <tscom/kernel.h>

LONG CBaseObject::m_cObjects = 0;

CBaseObject::CBaseObject(LPCTSTR pName) : m_pName(pName) {
    InterlockedIncrement(&m_cObjects);
}

CBaseObject::~CBaseObject() {
    InterlockedDecrement(&m_cObjects);
}

LONG CBaseObject::ObjectsActive() {
    return __atomic_load_n(&m_cObjects, __ATOMIC_SEQ_CST);
}

CUnknown::CUnknown(LPCTSTR pName, LPUNKNOWN pUnk, HRESULT*)
    : CBaseObject(pName),
      m_cRef(0),
      m_NonDelegating(this),
      m_pUnknown(pUnk ? pUnk : &m_NonDelegating) {}

CUnknown::~CUnknown() = default;

HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown) return GetInterface(&m_NonDelegating, ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() {
    return ULONG(InterlockedIncrement(&m_cRef));
}

ULONG CUnknown::NonDelegatingRelease() {
    LONG ref = InterlockedDecrement(&m_cRef);
    if (ref == 0) {
        // A reference for the destructor, so that an AddRef/Release pair made while the
        // object is torn down cannot delete it a second time.
        m_cRef = 1;
        delete this;
        return 0;
    }
    return ULONG(ref > 0 ? ref : 1);
}

HRESULT GetInterface(LPUNKNOWN pUnk, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = pUnk;
    pUnk->AddRef();
    return S_OK;
}
