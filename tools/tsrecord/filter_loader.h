// FilterLoader: creates the toolkit's filters by class identifier, through the registry or
// straight from the modules in a folder.
#pragma once

#include <tsdshow/dshow.h>

#include <string>
#include <vector>

class FilterLoader {
  public:
    // moduleDir empty: CoCreateInstance, which finds the modules in the registry (they must have
    // been registered with tsregsvr). Otherwise each module is loaded from moduleDir by its file
    // name and asked for its class object; the registry is not touched.
    explicit FilterLoader(std::string moduleDir);
    // Frees the modules it loaded: destroy it only after every filter it made is released.
    ~FilterLoader();
    FilterLoader(const FilterLoader&) = delete;
    FilterLoader& operator=(const FilterLoader&) = delete;

    // moduleFile names the module in moduleDir ("TsDropper.so"); unused with the registry.
    HRESULT Create(REFCLSID clsid, const char* moduleFile, ComPtr<IBaseFilter>* filter);
    // Where a failure happened, for the error message.
    const std::string& LastError() const { return error_; }

  private:
    std::string moduleDir_;
    std::vector<HMODULE> modules_;
    std::string error_;
};
