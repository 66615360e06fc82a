// COM runtime: built-in class table, registry-driven module loading, task memory.
#include "tscom/runtime.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "elf_file.h"
#include "file_trust.h"
#include "tscom/com_object.h"
#include "tscom/entry_point.h"
#include "tscom/kernel.h"
#include "tscom/registry.h"
#include "tscom/strings.h"

namespace {

thread_local int t_initCount = 0;
thread_local std::string t_moduleProblem;

struct Builtin {
    CLSID clsid;
    TsBuiltinCreateFn create;
};

// The table is defined inside a function so that it exists before any layer's static
// initialiser registers into it, whatever the link order.
std::mutex& BuiltinMutex() {
    static std::mutex m;
    return m;
}
std::vector<Builtin>& Builtins() {
    static std::vector<Builtin> table;  // guarded by BuiltinMutex()
    return table;
}

TsBuiltinCreateFn FindBuiltin(REFCLSID clsid) {
    std::lock_guard<std::mutex> lock(BuiltinMutex());
    for (const Builtin& b : Builtins()) {
        if (b.clsid == clsid) return b.create;
    }
    return nullptr;
}

// Factory object over a built-in creation function.
class BuiltinFactory final
    : public tscom::ComObject<tscom::Implements<IClassFactory, IID_IClassFactory>> {
  public:
    explicit BuiltinFactory(TsBuiltinCreateFn create) : create_(create) {}
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
        return create_(outer, riid, ppv);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    ~BuiltinFactory() override = default;
    TsBuiltinCreateFn create_;
};

// Modules loaded for CoCreateInstance, by full path. Each holds one dlopen reference that
// CoFreeUnusedLibraries gives back.
struct LoadedModule {
    void* handle = nullptr;
    // Since when DllCanUnloadNow has answered S_OK at every look, if it has.
    bool unused = false;
    std::chrono::steady_clock::time_point unusedSince;
};
std::mutex g_moduleMutex;
std::map<std::string, LoadedModule> g_modules;  // guarded by g_moduleMutex

// The delay of CoFreeUnusedLibraries (and of INFINITE).
constexpr std::chrono::milliseconds kDefaultUnloadDelay = std::chrono::minutes(10);

// Opens the module at path, setting the Win32 error a Windows caller would see on failure.
void* OpenModule(const std::string& path, DWORD* error) {
    t_moduleProblem.clear();
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        *error = ERROR_MOD_NOT_FOUND;
        return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
        *error = ERROR_BAD_EXE_FORMAT;
        return nullptr;
    }
    // A module that someone else could have written or replaced would run their code as us.
    std::string why;
    if (!tscom::FileIsTrusted(path, true, &why)) {
        t_moduleProblem = "module " + path + ": " + why + "; not loaded";
        *error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // A file that is not a whole shared object (a truncated copy, say) is refused before
    // dlopen could map pages past its end.
    if (!tscom::ElfFileIsWhole(path)) {
        *error = ERROR_BAD_EXE_FORMAT;
        return nullptr;
    }
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // The file exists; a missing dependency reads as "module not found", anything else as
        // "not a module".
        const char* why = dlerror();
        std::string text = why ? why : "";
        *error = text.find("cannot open shared object file") != std::string::npos &&
                         text.find(path) == std::string::npos
                     ? ERROR_MOD_NOT_FOUND
                     : ERROR_BAD_EXE_FORMAT;
        return nullptr;
    }
    return h;
}

// Reads CLSID\{clsid}\InprocServer32's default value.
HRESULT LookUpServerPath(REFCLSID clsid, std::string* path) {
    std::u16string key = u"CLSID\\" + TsGuidToWString(clsid) + u"\\InprocServer32";
    HKEY hkey = nullptr;
    LONG r = RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &hkey);
    if (r == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
    if (r != ERROR_SUCCESS) return REGDB_E_READREGDB;
    WCHAR buf[4096];
    DWORD cb = sizeof buf - sizeof(WCHAR);
    DWORD type = 0;
    r = RegQueryValueExW(hkey, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(hkey);
    if (r == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
    if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return REGDB_E_READREGDB;
    buf[cb / sizeof(WCHAR)] = 0;
    *path = TsUtf16ToUtf8(buf);
    if (path->empty()) return REGDB_E_CLASSNOTREG;
    return S_OK;
}

}  // namespace

std::string TsModuleLastProblem() {
    return t_moduleProblem;
}

void TsRegisterBuiltinClass(REFCLSID rclsid, TsBuiltinCreateFn create) {
    std::lock_guard<std::mutex> lock(BuiltinMutex());
    for (Builtin& b : Builtins()) {
        if (b.clsid == rclsid) {
            b.create = create;
            return;
        }
    }
    Builtins().push_back({rclsid, create});
}

HRESULT CoInitializeEx(LPVOID, DWORD) {
    return t_initCount++ == 0 ? S_OK : S_FALSE;
}
HRESULT CoInitialize(LPVOID p) {
    return CoInitializeEx(p, COINIT_APARTMENTTHREADED);
}
void CoUninitialize() {
    if (t_initCount > 0) --t_initCount;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID, REFIID riid,
                         LPVOID* ppv) try {
    t_moduleProblem.clear();
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)))
        return REGDB_E_CLASSNOTREG;

    if (TsBuiltinCreateFn create = FindBuiltin(rclsid)) {
        return tscom::QueryNew(new (std::nothrow) BuiltinFactory(create), riid, ppv);
    }

    std::string path;
    HRESULT hr = LookUpServerPath(rclsid, &path);
    if (FAILED(hr)) return hr;

    // The call holds a reference of its own to the module while DllGetClassObject runs. A
    // CoFreeUnusedLibraries on another thread may meanwhile find the module unused and drop the
    // table's reference; ours then becomes the table's, so the factory just handed out (which
    // keeps the module from reporting itself unused) never outlives the module's code.
    void* pinned = nullptr;
    {
        std::lock_guard<std::mutex> lock(g_moduleMutex);
        auto it = g_modules.find(path);
        if (it == g_modules.end()) {
            DWORD error = 0;
            void* module = OpenModule(path, &error);
            if (!module) return HRESULT_FROM_WIN32(error);
            it = g_modules.emplace(path, LoadedModule{module, false, {}}).first;
        }
        it->second.unused = false;  // in use again: a delayed unload starts over
        pinned = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!pinned) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
    }
    auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(dlsym(pinned, "DllGetClassObject"));
    hr = get ? get(rclsid, riid, ppv) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    try {
        if (!g_modules.emplace(path, LoadedModule{pinned, false, {}}).second) dlclose(pinned);
    } catch (const std::bad_alloc&) {
        // No room to give the table our reference: the module stays loaded for good, so the
        // factory just handed out keeps its code.
    }
    return hr;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv) try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory,
                                  reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    hr = factory->CreateInstance(pUnkOuter, riid, ppv);
    factory->Release();
    return hr;
} catch (...) {
    return TsEntryPointFailure();
}

void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD) {
    const std::chrono::milliseconds delay =
        dwUnloadDelay == INFINITE ? kDefaultUnloadDelay : std::chrono::milliseconds(dwUnloadDelay);
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    for (auto it = g_modules.begin(); it != g_modules.end();) {
        LoadedModule& m = it->second;
        auto can = reinterpret_cast<LPFNCANUNLOADNOW>(dlsym(m.handle, "DllCanUnloadNow"));
        if (!can || can() != S_OK) {
            m.unused = false;
            ++it;
            continue;
        }
        if (!m.unused) {
            m.unused = true;
            m.unusedSince = now;
        }
        if (now - m.unusedSince >= delay) {
            dlclose(m.handle);
            it = g_modules.erase(it);
        } else {
            ++it;
        }
    }
}

void CoFreeUnusedLibraries() {
    CoFreeUnusedLibrariesEx(INFINITE, 0);
}

LPVOID CoTaskMemAlloc(SIZE_T cb) {
    return std::malloc(cb ? cb : 1);
}
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb) {
    return std::realloc(pv, cb ? cb : 1);
}
void CoTaskMemFree(LPVOID pv) {
    std::free(pv);
}

// ---- module handles ----
//
// An HMODULE is a dlopen handle. Handles made by TsModuleFromAddress do not hold a reference of
// their own: they stay valid while the module is loaded, as a Windows module handle does.

HMODULE TsModuleFromAddress(const void* address) {
    Dl_info info;
    if (!dladdr(address, &info) || !info.dli_fname) return nullptr;
    void* h = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);  // the module stays loaded; we only wanted its handle
    return h;
}

namespace {
std::string ModulePath(HMODULE h) {
    char resolved[PATH_MAX];
    if (!h) {
        ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
        if (n <= 0) return std::string();
        resolved[n] = 0;
        return resolved;
    }
    link_map* map = nullptr;
    if (dlinfo(h, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name || !map->l_name[0])
        return ModulePath(nullptr);  // the main program has an empty name
    if (!realpath(map->l_name, resolved)) return map->l_name;
    return resolved;
}

// Copies path into buf of n units, truncating as GetModuleFileName does.
template <typename Char>
DWORD CopyPath(const std::basic_string<Char>& path, Char* buf, DWORD n) {
    if (!buf || n == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (path.empty()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        buf[0] = 0;
        return 0;
    }
    if (path.size() >= n) {
        std::copy(path.begin(), path.begin() + (n - 1), buf);
        buf[n - 1] = 0;
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return n;
    }
    std::copy(path.begin(), path.end(), buf);
    buf[path.size()] = 0;
    return DWORD(path.size());
}
}  // namespace

DWORD GetModuleFileNameW(HMODULE h, LPWSTR buf, DWORD n) {
    return CopyPath(TsUtf8ToUtf16(ModulePath(h)), buf, n);
}
DWORD GetModuleFileNameA(HMODULE h, LPSTR buf, DWORD n) {
    return CopyPath(ModulePath(h), buf, n);
}

HMODULE LoadLibraryA(LPCSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    DWORD error = 0;
    void* h = OpenModule(name, &error);
    if (!h) SetLastError(error);
    return h;
}
HMODULE LoadLibraryW(LPCWSTR name) {
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return LoadLibraryA(TsUtf16ToUtf8(name).c_str());
}
void* GetProcAddress(HMODULE h, LPCSTR name) {
    void* p = h && name ? dlsym(h, name) : nullptr;
    if (!p) SetLastError(ERROR_PROC_NOT_FOUND);
    return p;
}
BOOL FreeLibrary(HMODULE h) {
    return h && dlclose(h) == 0;
}
