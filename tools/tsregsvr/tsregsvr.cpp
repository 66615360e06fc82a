// tsregsvr [-u] MODULE...: calls each module's DllRegisterServer (or DllUnregisterServer).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <climits>

#include <tscom/com.h>

#include "command_line.h"
#include "process_hardening.h"

namespace {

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
    tstool::DisableCoreDumps();
    CLI::App app{"Registers filter modules (DllRegisterServer), or with -u unregisters them "
                 "(DllUnregisterServer). The registry is $TS_REGISTRY, else " +
                     TsRegistryPath() + ".",
                 "tsregsvr"};
    tstool::SetUpCommandLine(app,
                             "  0  every module succeeded\n"
                             "  1  a module could not be loaded, or its entry point failed\n"
                             "  2  bad usage");
    bool unregister = false;
    std::vector<std::string> modules;
    app.add_flag("-u,--unregister", unregister, "unregister instead of register");
    app.add_option("MODULE", modules, "filter module files (.so)")->required();
    // "/u" as regsvr32 spells it.
    std::vector<char*> args(argv, argv + argc);
    for (char*& a : args)
        if (std::strcmp(a, "/u") == 0) a = const_cast<char*>("-u");
    if (const int status = tstool::ParseCommandLine(app, int(args.size()), args.data());
        status >= 0)
        return status;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool all = true;
    for (const std::string& m : modules) all = RunModule(m.c_str(), unregister) && all;
    CoUninitialize();
    return all ? 0 : 1;
}
