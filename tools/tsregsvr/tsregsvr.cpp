// tsregsvr [-u] MODULE...: calls each module's DllRegisterServer (or DllUnregisterServer).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <climits>

#include <tscom/com.h>

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: tsregsvr [-u] MODULE...\n"
                 "  registers each filter module (DllRegisterServer), or with -u unregisters it\n"
                 "  (DllUnregisterServer). The registry is $TS_REGISTRY, else %s.\n",
                 TsRegistryPath().c_str());
}

std::string HrText(HRESULT hr) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08X", unsigned(hr));
    return std::string(buf) + " (" + TsHResultText(hr) + ")";
}

// Runs one module's entry point; prints one line; true on success.
bool RunModule(const char* module, bool unregister) {
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    char full[PATH_MAX];
    // Load by full path, so the module registers the path it was found at.
    const char* path = realpath(module, full) ? full : module;
    HMODULE h = LoadLibraryA(path);
    if (!h) {
        HRESULT hr = HRESULT_FROM_WIN32(GetLastError());
        std::fprintf(stderr, "%s: cannot load: %s\n", module, HrText(hr).c_str());
        return false;
    }
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(h, entry));
    if (!fn) {
        HRESULT hr = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        std::fprintf(stderr, "%s: not a filter module: no %s export: %s\n", module, entry,
                     HrText(hr).c_str());
        FreeLibrary(h);
        return false;
    }
    HRESULT hr = fn();
    bool ok = SUCCEEDED(hr);
    std::FILE* out = ok ? stdout : stderr;
    std::fprintf(out, "%s: %s %s: %s\n", module, entry, ok ? "succeeded" : "failed",
                 HrText(hr).c_str());
    if (!ok) {
        std::string problem = TsRegistryLastProblem();
        if (!problem.empty()) std::fprintf(stderr, "%s: %s\n", module, problem.c_str());
    }
    // Objects the module made during registration are gone; let it go.
    CoFreeUnusedLibraries();
    FreeLibrary(h);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    bool unregister = false;
    std::vector<const char*> modules;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        if (options && std::strcmp(argv[i], "--") == 0) {
            options = false;
        } else if (options && (std::strcmp(argv[i], "-u") == 0 || std::strcmp(argv[i], "/u") == 0)) {
            unregister = true;
        } else if (options && (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0)) {
            Usage();
            return 0;
        } else if (options && argv[i][0] == '-' && argv[i][1] != 0) {
            std::fprintf(stderr, "tsregsvr: unknown option %s\n", argv[i]);
            Usage();
            return 2;
        } else {
            modules.push_back(argv[i]);
        }
    }
    if (modules.empty()) {
        Usage();
        return 2;
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool all = true;
    for (const char* m : modules) all = RunModule(m, unregister) && all;
    CoUninitialize();
    return all ? 0 : 1;
}
