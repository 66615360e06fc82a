// FilterLoader: creates the toolkit's filters by class identifier, through the registry or
// straight from the filter modules in a folder.
#include "tshost/filter_loader.h"

#include <dlfcn.h>

#include <filesystem>

namespace TsHost {

// Creates filters through COM's registry lookup when moduleDir_ is empty, and otherwise by calling
// the class object entry point of a module loaded from that folder. In folder mode Create collects
// the module handles in modules_ for the destructor to free. The two static functions derive a
// modules folder from the location of the binary that holds this code; an empty result from
// InstalledModuleDir, passed to the constructor, selects the registry.
FilterLoader::FilterLoader(std::string moduleDir) : moduleDir_(std::move(moduleDir)) {}

FilterLoader::~FilterLoader() {
    for (HMODULE module : modules_) FreeLibrary(module);
}

HRESULT FilterLoader::Create(REFCLSID clsid, const char* moduleFile, ComPtr<IBaseFilter>* filter) {
    error_.clear();
    if (!moduleFile || !filter) {
        error_ = "no module or no output";
        return E_POINTER;
    }
    if (moduleDir_.empty()) {
        const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                            filter->AsVoidOut());
        // A problem text from the module loader takes precedence over one built from hr.
        if (FAILED(hr) && !TsModuleLastProblem().empty())
            error_ = TsModuleLastProblem();
        else if (FAILED(hr))
            error_ = hr == REGDB_E_CLASSNOTREG
                         ? std::string(moduleFile) +
                               " is not registered (run tsregsvr on it, or load it from its "
                               "folder)"
                         : std::string("cannot create the filter of ") + moduleFile;
        return hr;
    }
    const std::string path = moduleDir_ + "/" + moduleFile;
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        const std::string problem = TsModuleLastProblem();
        error_ = problem.empty() ? "cannot load " + path : problem;
        return GetLastError() == ERROR_ACCESS_DENIED ? E_ACCESSDENIED : E_FAIL;
    }
    // Stored before the steps that can still fail, so the destructor frees the module on those
    // paths too. Loading the same module twice stores two handles, which balances LoadLibrary's
    // reference count.
    modules_.push_back(module);
    auto getClassObject =
        reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject) {
        error_ = path + " has no DllGetClassObject";
        return E_FAIL;
    }
    ComPtr<IClassFactory> factory;
    HRESULT hr = getClassObject(clsid, IID_IClassFactory, factory.AsVoidOut());
    if (SUCCEEDED(hr)) hr = factory->CreateInstance(nullptr, IID_IBaseFilter, filter->AsVoidOut());
    if (FAILED(hr)) error_ = "cannot create the filter of " + path;
    return hr;
}

std::string FilterLoader::DefaultModuleDir() {
    namespace fs = std::filesystem;
    Dl_info info{};
    // The address of a function in this library makes dladdr report the library's own file, not
    // the host program's.
    if (!dladdr(reinterpret_cast<void*>(&FilterLoader::DefaultModuleDir), &info) || !info.dli_fname)
        return "modules";
    std::error_code ec;
    // Resolving symbolic links makes the search start from the real library's folder.
    const fs::path lib = fs::canonical(info.dli_fname, ec).parent_path();
    if (ec) return "modules";
    // Installed: <libdir>/tessaro/modules; build tree: build/lib beside build/modules.
    for (const fs::path& candidate : {lib / "tessaro" / "modules", lib.parent_path() / "modules"})
        if (fs::exists(candidate / "TsMjpgClient.so", ec)) return candidate.string();
    // Returned without a check that it exists, so a missing folder only shows when Create tries to
    // load from it.
    return (lib / "tessaro" / "modules").string();
}

std::string FilterLoader::InstalledModuleDir() {
    namespace fs = std::filesystem;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&FilterLoader::InstalledModuleDir), &info) ||
        !info.dli_fname)
        return {};
    std::error_code ec;
    const fs::path modules =
        fs::canonical(info.dli_fname, ec).parent_path() / "tessaro" / "modules";
    // ec is tested first because a failed canonical gives an empty path, and the remaining
    // relative "tessaro/modules" would be looked up in the working directory.
    return !ec && fs::exists(modules / "TsMjpgClient.so", ec) ? modules.string() : std::string();
}

}  // namespace TsHost
