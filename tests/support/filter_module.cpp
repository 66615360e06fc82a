// A filter module loaded by path.
#include "filter_module.h"

namespace tstest {

// Loads a module by path, looks up its two DLL entry points and forwards calls to them. The
// destructor frees the library, so objects made through Create should be released first.
FilterModule::FilterModule(const std::string& path) {
    Load(path);
}

void FilterModule::Load(const std::string& path) {
    TsRegisterDirectShowClasses();
    module_ = LoadLibraryA(path.c_str());
    // Both entry points stay null here, which the forwarding methods turn into E_UNEXPECTED.
    if (!module_) return;
    getClassObject_ =
        reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module_, "DllGetClassObject"));
    canUnloadNow_ = reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module_, "DllCanUnloadNow"));
}

FilterModule::~FilterModule() {
    if (module_) FreeLibrary(module_);
}

HRESULT FilterModule::GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const {
    return getClassObject_ ? getClassObject_(clsid, riid, ppv) : E_UNEXPECTED;
}

HRESULT FilterModule::CanUnloadNow() const {
    return canUnloadNow_ ? canUnloadNow_() : E_UNEXPECTED;
}

HRESULT FilterModule::Create(REFCLSID clsid, REFIID riid, void** ppv) const {
    ComPtr<IClassFactory> factory;
    HRESULT hr = GetClassObject(clsid, IID_IClassFactory, factory.AsVoidOut());
    if (FAILED(hr)) return hr;
    // The factory is needed only for this call; the new object holds its own reference.
    return factory->CreateInstance(nullptr, riid, ppv);
}

}  // namespace tstest
