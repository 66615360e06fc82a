// FilterLoader: creates the toolkit's filters by class identifier, through the registry or
// straight from the filter modules in a folder.
#pragma once

#include <tsdshow/dshow.h>

#include <string>
#include <vector>

namespace TsHost {

// Not thread-safe: one thread at a time per object; filters it made may be used on any thread.
class TS_EXPORT FilterLoader {
  public:
    // moduleDir empty: CoCreateInstance, which finds the modules in the registry (registered
    // with tsregsvr). Otherwise each module is loaded from moduleDir by its file name and asked
    // for its class object; the registry is neither read nor written.
    explicit FilterLoader(std::string moduleDir = {});
    // Frees the modules it loaded: destroy it only after every filter it made is released.
    ~FilterLoader();
    FilterLoader(const FilterLoader&) = delete;
    FilterLoader& operator=(const FilterLoader&) = delete;

    // moduleFile names the module in the folder ("TsDropper.so"); with the registry it only
    // names the module in the error text. *filter receives a new reference.
    HRESULT Create(REFCLSID clsid, const char* moduleFile, ComPtr<IBaseFilter>* filter);
    // What failed in the last Create, for an error message; empty after a success.
    const std::string& LastError() const { return error_; }

    // The filter modules folder of this library's build or installation: lib/tessaro/modules
    // beside an installed library, or the modules folder of the build tree.
    static std::string DefaultModuleDir();
    // The filter modules folder of this library's installation (lib/tessaro/modules beside
    // it); empty when the library is not an installed one (a build tree).
    static std::string InstalledModuleDir();

  private:
    std::string moduleDir_;
    std::vector<HMODULE> modules_;
    std::string error_;
};

}  // namespace TsHost
