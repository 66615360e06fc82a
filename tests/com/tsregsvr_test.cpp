// The tsregsvr tool against the test module, in a temporary registry.
#include <gtest/gtest.h>
#include <tscom/com.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "child_process.h"
#include "temp_registry.h"
#include "test_module.h"
#include "truncated_module.h"
#include "wait_until.h"

using tstest::TempRegistry;

namespace {

// Runs the tsregsvr program as a child process and checks its exit status, its printed text and
// the registry it leaves behind. Tool starts it and gathers the first two, and InprocPath reads
// back the module path registered for the test class. The tests create a TempRegistry before
// anything else, so that the child and the registry calls made here work on the same temporary
// data. They expect status 0 when all modules succeed, 1 when one fails and 2 for a bad command
// line.
struct Result {
    int exit;
    std::string output;  // stdout and stderr together
};

// The arguments pass through the shell unquoted, so a path with a space would split in two. An
// exit of -1 means the command could not be started or did not exit normally.
Result Tool(const std::string& args) {
    Result r{-1, ""};
    FILE* p = popen((std::string(TSREGSVR) + " " + args + " 2>&1").c_str(), "r");
    char buf[512];
    while (p && fgets(buf, sizeof buf, p)) r.output += buf;
    int status = p ? pclose(p) : -1;
    // pclose gives a wait status, not the exit code: an exit of 1 arrives as 256 on Linux. The -1
    // used for failure does not count as a normal exit, so it stays -1.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// Failures come back as marker texts instead of stopping the test, so a caller can compare against
// "<absent>" to prove that nothing is registered.
std::u16string InprocPath() {
    std::u16string key = u"CLSID\\" + TsGuidToWString(CLSID_TsTestObject) + u"\\InprocServer32";
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &h)) return u"<absent>";
    WCHAR buf[4096];
    // The size goes in as bytes, not characters: 4096 * 2 = 8192.
    DWORD cb = sizeof buf;
    LONG r = RegQueryValueExW(h, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &cb);
    RegCloseKey(h);
    return r ? u"<no value>" : std::u16string(buf);
}

TEST(TsRegSvr, RegistersAndUnregistersAModule) {
    TempRegistry reg;
    Result r = Tool(TEST_MODULE);
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("DllRegisterServer succeeded: 0x00000000"), std::string::npos)
        << r.output;
    EXPECT_EQ(TsUtf16ToUtf8(InprocPath()), TEST_MODULE);

    ITestCounter* c = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                               reinterpret_cast<void**>(&c)),
              S_OK);
    c->Release();
    CoFreeUnusedLibrariesEx(0, 0);

    r = Tool(std::string("-u ") + TEST_MODULE);
    EXPECT_EQ(r.exit, 0) << r.output;
    EXPECT_NE(r.output.find("DllUnregisterServer succeeded"), std::string::npos) << r.output;
    EXPECT_EQ(InprocPath(), u"<absent>");
    void* p = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
}

TEST(TsRegSvr, ReportsEachBadModuleAndFailsOverall) {
    TempRegistry reg;
    std::string text_file = reg.Dir() + "/readme.so";
    std::ofstream(text_file) << "not a module\n";
    struct Case {
        std::string module;
        std::string message;
    } cases[] = {
        {reg.Dir() + "/missing.so",
         "cannot load: 0x8007007E (The specified module could not be found)"},
        {text_file, "cannot load: 0x800700C1 (The file is not a valid module)"},
        {NO_EXPORT_MODULE, "not a filter module: no DllRegisterServer export: 0x8007007F"},
    };
    for (const Case& c : cases) {
        Result r = Tool(c.module);
        EXPECT_EQ(r.exit, 1) << c.module;
        EXPECT_NE(r.output.find(c.module + ": " + c.message), std::string::npos) << c.module << "\n"
                                                                                 << r.output;
    }
    // One good module among bad ones: the good one is registered, the run still fails.
    Result r = Tool(std::string(TEST_MODULE) + " " + cases[0].module);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(TsUtf16ToUtf8(InprocPath()), TEST_MODULE);
    EXPECT_EQ(Tool("").exit, 2);
    EXPECT_EQ(Tool("-x " + std::string(TEST_MODULE)).exit, 2);
}

TEST(TsRegSvr, RefusesTruncatedModulesWithoutCrashing) {
    TempRegistry reg;
    const std::vector<comtest::ModuleCut> cuts = comtest::ModuleCuts(TEST_MODULE);
    ASSERT_FALSE(cuts.empty()) << "no ELF layout in " << TEST_MODULE;
    for (const comtest::ModuleCut& cut : cuts) {
        const std::string copy = reg.Dir() + "/" + cut.name + ".so";
        ASSERT_TRUE(comtest::WriteTruncatedCopy(TEST_MODULE, cut.size, copy));
        Result r = Tool(copy);
        // A crash reads as -1 (killed) or 128 + signal from the shell, never as 1.
        EXPECT_EQ(r.exit, 1) << cut.name << "\n" << r.output;
        EXPECT_NE(r.output.find(copy + ": cannot load: 0x800700C1"), std::string::npos)
            << cut.name << "\n"
            << r.output;
    }
    EXPECT_EQ(InprocPath(), u"<absent>");
}

TEST(TsRegSvr, NamesADamagedRegistryFile) {
    TempRegistry reg;
    std::ofstream(reg.Path(), std::ios::binary) << std::string(2048, 'x');
    Result r = Tool(TEST_MODULE);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.output.find("registry " + reg.Path()), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("0x800703F1"), std::string::npos) << r.output;  // ERROR_BADDB

    // A real registry with one damaged page: the registration writes nothing into it.
    std::remove(reg.Path().c_str());
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, u"CLSID\\{Other}\\InprocServer32", &h),
              ERROR_SUCCESS);
    const std::u16string v = u"/opt/other.so";
    ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             DWORD((v.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(h);
    {
        // Page 3 holds the values; the keys on page 2 are intact.
        std::fstream f(reg.Path(), std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(2 * 4096);
        f << std::string(4096, '\xa5');
    }
    const std::string before = tstest::ReadFile(reg.Path());
    r = Tool(TEST_MODULE);
    EXPECT_EQ(r.exit, 1) << r.output;
    EXPECT_NE(r.output.find("registry " + reg.Path() + ": damaged database pages"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(tstest::ReadFile(reg.Path()) == before) << "the damaged file was written";

    // A registry that cannot be created at all (even for root).
    setenv("TS_REGISTRY", "/proc/tessaro-none/registry.db", 1);
    r = Tool(TEST_MODULE);
    EXPECT_EQ(r.exit, 1);
    EXPECT_NE(r.output.find("registry /proc/tessaro-none/registry.db"), std::string::npos)
        << r.output;
}

TEST(TsRegSvr, JsonAndQuiet) {
    TempRegistry reg;
    const std::string missing = reg.Dir() + "/missing.so";
    // The good module comes first, and the checks below rely on the results keeping the order of
    // the arguments.
    Result r = Tool("--json " + std::string(TEST_MODULE) + " " + missing);
    EXPECT_EQ(r.exit, 1);
    // Tool merges stderr into the output, so a stray message on either stream would make the parse
    // throw.
    const nlohmann::json j = nlohmann::json::parse(r.output);  // nothing else is printed
    ASSERT_EQ(j["modules"].size(), 2u);
    EXPECT_EQ(j["modules"][0]["module"], TEST_MODULE);
    EXPECT_EQ(j["modules"][0]["ok"], true);
    EXPECT_EQ(j["modules"][0]["step"], "DllRegisterServer");
    EXPECT_EQ(j["modules"][1]["ok"], false);
    EXPECT_EQ(j["modules"][1]["step"], "load");
    EXPECT_EQ(j["modules"][1]["hresult"], "0x8007007E");
    EXPECT_EQ(j["exit_status"], 1);

    // This succeeds because the run above registered the module, even though that run failed
    // overall.
    r = Tool("-q -u " + std::string(TEST_MODULE));
    EXPECT_EQ(r.exit, 0);
    EXPECT_EQ(r.output, "");
}

// What another process reads of the test class: its name (the first value registration
// writes), or "<absent>".
std::string ClassNameSeenByAnotherProcess() {
    std::string out;
    const std::string key = "CLSID\\" + TsUtf16ToUtf8(TsGuidToWString(CLSID_TsTestObject));
    if (tstest::RunProgram({REG_HELPER, "get", key, ""}, 20000, &out) != 0) return "<absent>";
    return out;
}

// A registration is one transaction: a host reading the registry while tsregsvr is half-way
// through a module's DllRegisterServer sees nothing of it, then all of it; a registration that
// fails half-way leaves nothing behind.
TEST(TsRegSvr, OtherProcessesSeeARegistrationWholeOrNotAtAll) {
    TempRegistry reg;
    const std::string gate = reg.Dir() + "/gate";
    tstest::ChildProcess tool({TSREGSVR, TEST_MODULE}, {"TS_TEST_MODULE_PAUSE=" + gate});
    ASSERT_TRUE(
        tstest::WaitUntil([&] { return access((gate + ".reached").c_str(), F_OK) == 0; }, 20000));
    EXPECT_EQ(ClassNameSeenByAnotherProcess(), "<absent>");
    ASSERT_TRUE(tstest::WriteFile(gate + ".go", ""));
    EXPECT_EQ(tool.Wait(20000), 0);
    EXPECT_EQ(ClassNameSeenByAnotherProcess(), "Tessaro Test Object\n");
    EXPECT_EQ(TsUtf16ToUtf8(InprocPath()), TEST_MODULE);

    ASSERT_EQ(Tool("-u " + std::string(TEST_MODULE)).exit, 0);
    EXPECT_EQ(tstest::RunProgram({TSREGSVR, "-q", TEST_MODULE}, 20000, nullptr,
                                 {"TS_TEST_MODULE_FAIL=1"}),
              1);
    EXPECT_EQ(ClassNameSeenByAnotherProcess(), "<absent>");
}

}  // namespace
