// tsregsvr [-u] MODULE...: calls each module's DllRegisterServer (or DllUnregisterServer).
#include <tscom/com.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "command_line.h"
#include "hresult_hex.h"
#include "process_hardening.h"

namespace {

std::string HrText(HRESULT hr) {
    return HResultHex(hr) + " (" + TsHResultText(hr) + ")";
}

// The outcome for one module, printed as a line and kept for --json.
struct ModuleResult {
    std::string module;
    // Starts as the entry point's name and is overwritten only when the run stops before the call.
    std::string step;  // "load", "entry point" or the entry point's name
    HRESULT hr = S_OK;
    std::string problem;  // the registry's problem, when it had one
};

struct Output {
    bool quiet = false;
    bool json = false;
};

// Runs one module's entry point; prints one line (unless --json); the outcome.
ModuleResult RunModule(const std::string& module, bool unregister, const Output& output) {
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    ModuleResult r{module, entry, S_OK, ""};
    auto say = [&](std::FILE* out, const std::string& line) {
        if (!output.json && !(output.quiet && out == stdout))
            std::fprintf(out, "%s: %s\n", module.c_str(), line.c_str());
    };
    char full[PATH_MAX];
    // Load by full path, so the module registers the path it was found at.
    const char* path = realpath(module.c_str(), full) ? full : module.c_str();
    HMODULE h = LoadLibraryA(path);
    if (!h) {
        r.step = "load";
        r.hr = HRESULT_FROM_WIN32(GetLastError());
        say(stderr, "cannot load: " + HrText(r.hr));
        r.problem = TsModuleLastProblem();
        if (!r.problem.empty()) say(stderr, r.problem);
        return r;
    }
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(h, entry));
    if (!fn) {
        r.step = "entry point";
        r.hr = HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
        say(stderr, std::string("not a filter module: no ") + entry + " export: " + HrText(r.hr));
        FreeLibrary(h);
        return r;
    }
    // One transaction for the whole entry point: a host reading the registry meanwhile sees
    // the module's entries before or after, never half written; a failed registration leaves
    // the registry as it was.
    LONG begun = TsRegistryBeginTransaction();
    if (begun != ERROR_SUCCESS) {
        r.hr = HRESULT_FROM_WIN32(begun);
    } else {
        r.hr = fn();
        LONG ended = TsRegistryEndTransaction(SUCCEEDED(r.hr));
        if (SUCCEEDED(r.hr) && ended != ERROR_SUCCESS) r.hr = HRESULT_FROM_WIN32(ended);
    }
    const bool ok = SUCCEEDED(r.hr);
    say(ok ? stdout : stderr,
        std::string(entry) + (ok ? " succeeded: " : " failed: ") + HrText(r.hr));
    if (!ok) {
        r.problem = TsRegistryLastProblem();
        if (!r.problem.empty()) say(stderr, r.problem);
    }
    // Objects the module made during registration are gone; let it go.
    CoFreeUnusedLibraries();
    FreeLibrary(h);
    return r;
}

void TraceToStderr(const char* text, void*) {
    std::fputs(text, stderr);
}

}  // namespace

int main(int argc, char** argv) {
    tstool::DisableCoreDumps();
    CLI::App app{
        "Registers filter modules (DllRegisterServer), or with -u unregisters them "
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
    Output output;
    bool verbose = false;
    app.add_flag("-q,--quiet", output.quiet, "print only failures");
    app.add_flag("-v,--verbose", verbose, "also print the toolkit's trace lines on stderr");
    app.add_flag("--json", output.json,
                 "print one JSON object instead of the lines: modules [{module, step, hresult, "
                 "text, ok, problem}], exit_status");
    // "/u" as regsvr32 spells it.
    std::vector<char*> args(argv, argv + argc);
    for (char*& a : args)
        if (std::strcmp(a, "/u") == 0) a = const_cast<char*>("-u");
    if (const int status = tstool::ParseCommandLine(app, int(args.size()), args.data());
        status >= 0)
        return status;
    if (verbose && !std::getenv("TS_DEBUG_OUTPUT")) TsSetDebugOutputHook(TraceToStderr, nullptr);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    bool all = true;
    nlohmann::json list = nlohmann::json::array();
    for (const std::string& m : modules) {
        const ModuleResult r = RunModule(m, unregister, output);
        all = SUCCEEDED(r.hr) && all;
        list.push_back({{"module", r.module},
                        {"step", r.step},
                        {"hresult", HResultHex(r.hr)},
                        {"text", TsHResultText(r.hr)},
                        {"ok", SUCCEEDED(r.hr)},
                        {"problem", r.problem}});
    }
    CoUninitialize();
    const int status = all ? 0 : 1;
    if (output.json)
        std::printf("%s\n",
                    nlohmann::json{{"modules", list}, {"exit_status", status}}.dump().c_str());
    return status;
}
