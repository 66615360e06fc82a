// A filter module loaded by path, with its class factories reached through DllGetClassObject.
#pragma once

#include <tsdshow/dshow.h>

#include <string>

namespace tstest {

// Registers the runtime's built-in classes, then loads the module for the object's lifetime.
// Not copyable; calls on a module that did not load give E_UNEXPECTED.
class FilterModule {
  public:
    explicit FilterModule(const std::string& path);
    ~FilterModule();
    FilterModule(const FilterModule&) = delete;
    FilterModule& operator=(const FilterModule&) = delete;

    bool Loaded() const { return module_ != nullptr; }
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv) const;
    HRESULT CanUnloadNow() const;
    // A new object of the class through the module's class factory.
    HRESULT Create(REFCLSID clsid, REFIID riid, void** ppv) const;

  protected:
    // For a module that loads its file later (or never) through Load.
    FilterModule() = default;
    void Load(const std::string& path);

  private:
    HMODULE module_ = nullptr;
    LPFNGETCLASSOBJECT getClassObject_ = nullptr;
    LPFNCANUNLOADNOW canUnloadNow_ = nullptr;
};

}  // namespace tstest
