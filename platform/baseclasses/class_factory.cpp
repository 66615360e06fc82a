// The class factory that serves the module's class table.
#include "tsbase/class_factory.h"

#include <tscom/entry_point.h>

// Creates the objects of one class table entry for COM clients and keeps the module's lock count.
// Each factory holds only its template and its own reference count, while this count is static and
// shared by all factories. LockServer changes it and DllCanUnloadNow reads it through IsLocked.
LONG CClassFactory::m_cLocked = 0;

CClassFactory::CClassFactory(const CFactoryTemplate* pTemplate)
    : CBaseObject(NAME("Class factory")), m_pTemplate(pTemplate) {}

HRESULT CClassFactory::CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) try {
    if (!pv) return E_POINTER;
    *pv = nullptr;
    // An aggregated object is reached only through its non-delegating IUnknown.
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* obj = m_pTemplate->CreateInstance(pUnkOuter, &hr);
    if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
        delete obj;
        return hr;
    }
    // Hold the object across the query, so a failed query deletes it.
    obj->NonDelegatingAddRef();
    hr = obj->NonDelegatingQueryInterface(riid, pv);
    obj->NonDelegatingRelease();
    return hr;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT CClassFactory::LockServer(BOOL fLock) {
    if (fLock) {
        InterlockedIncrement(&m_cLocked);
    } else {
        InterlockedDecrement(&m_cLocked);
    }
    return S_OK;
}

BOOL CClassFactory::IsLocked() {
    return __atomic_load_n(&m_cLocked, __ATOMIC_SEQ_CST) > 0;
}
