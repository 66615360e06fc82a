// The module exports the base classes serve: DllGetClassObject and DllCanUnloadNow, and the
// templates' load and unload routines.
#include "tsbase/dll_entry.h"

#include <tscom/entry_point.h>

#include <new>

#include "tsbase/class_factory.h"

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rClsID, REFIID riid, void** pv) try {
    if (!pv) return E_POINTER;
    *pv = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate* t = &g_Templates[i];
        if (!t->IsClassID(rClsID)) continue;
        return tscom::QueryNew(new (std::nothrow) CClassFactory(t), riid, pv);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
} catch (...) {
    return TsEntryPointFailure();
}

#ifdef _WIN32
HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine) {
    const bool user = pszCmdLine && _wcsicmp(pszCmdLine, L"user") == 0;
    if (pszCmdLine && *pszCmdLine && !user) return E_INVALIDARG;
    if (!user) return bInstall ? DllRegisterServer() : DllUnregisterServer();
    // For the current user only: the registration's writes to HKEY_CLASSES_ROOT go to the
    // user's own classes for the length of the call, which needs no administrator rights.
    HKEY classes = nullptr;
    LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Classes", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &classes, nullptr);
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
    HRESULT hr = S_OK;
    r = RegOverridePredefKey(HKEY_CLASSES_ROOT, classes);
    if (r == ERROR_SUCCESS) {
        hr = bInstall ? DllRegisterServer() : DllUnregisterServer();
        RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
    } else {
        hr = HRESULT_FROM_WIN32(r);
    }
    RegCloseKey(classes);
    return hr;
}
#endif  // _WIN32

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return CClassFactory::IsLocked() || CBaseObject::ObjectsActive() != 0 ? S_FALSE : S_OK;
}

namespace {

// The templates' init routines run when the module is loaded and when it is unloaded, as a
// module entry point would call them.
void CallInitRoutines(BOOL bLoading) {
    for (int i = 0; i < g_cTemplates; ++i) {
        const CFactoryTemplate& t = g_Templates[i];
        if (t.m_lpfnInit) t.m_lpfnInit(bLoading, t.m_ClsID);
    }
}

__attribute__((constructor)) void ModuleLoaded() {
    CallInitRoutines(TRUE);
}
__attribute__((destructor)) void ModuleUnloaded() {
    CallInitRoutines(FALSE);
}

}  // namespace
