// Object creation through built-in classes and registered modules; module unloading.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tscom/com.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "temp_registry.h"
#include "test_module.h"
#include "truncated_module.h"

using tstest::TempRegistry;

namespace {

// Creates objects from modules registered by path and from a class built into the process, and
// checks when the runtime loads, keeps, refuses and unloads those modules. RegisterServerPath
// writes the entry that creation looks up in the test's TempRegistry, and ModuleLoaded asks the
// loader whether a module is still in the process. A module goes only when it has no live objects
// or server locks and a call to free unused libraries finds its delay over. Tests therefore
// release their objects first and then call CoFreeUnusedLibrariesEx with a delay of 0 to get back
// to an unloaded module.
DEFINE_GUID(CLSID_Missing, 0xDEADBEEF, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00);
DEFINE_GUID(CLSID_Builtin, 0xB0117100, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x01);

// RTLD_NOLOAD gives a handle only if the module is already in the process. That handle counts as a
// reference, so it is closed at once; otherwise the question itself would keep the module loaded.
bool ModuleLoaded(const char* path) {
    void* h = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
}

// Stores the path as the default value of the class's InprocServer32 key without looking at the
// file, so tests can register broken modules. A second call for the same class replaces the path.
// A failing ASSERT leaves only this function, and the calling test goes on.
void RegisterServerPath(REFCLSID clsid, const std::string& path) {
    std::u16string key = u"CLSID\\" + TsGuidToWString(clsid) + u"\\InprocServer32";
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyW(HKEY_CLASSES_ROOT, key.c_str(), &h), ERROR_SUCCESS);
    std::u16string v = TsUtf8ToUtf16(path);
    ASSERT_EQ(RegSetValueExW(h, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             DWORD((v.size() + 1) * 2)),
              ERROR_SUCCESS);
    RegCloseKey(h);
}

TEST(Runtime, CreatesRegisteredClassAndUnloadsItsModuleWhenUnused) {
    TempRegistry reg;
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE means that COM was already initialised on this thread. Such a call still counts, so
    // it is paired with CoUninitialize, and the first initialisation stays in force.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();

    HMODULE m = LoadLibraryA(TEST_MODULE);
    ASSERT_NE(m, nullptr);
    auto reg_fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(m, "DllRegisterServer"));
    ASSERT_NE(reg_fn, nullptr);
    ASSERT_EQ(reg_fn(), S_OK);
    // The explicit load has to be undone completely, or the check after CoCreateInstance could not
    // show that creation loads the module by itself.
    FreeLibrary(m);
    ASSERT_FALSE(ModuleLoaded(TEST_MODULE));

    ITestCounter* counter = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                               reinterpret_cast<void**>(&counter)),
              S_OK);
    ASSERT_NE(counter, nullptr);
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE));
    EXPECT_EQ(counter->Increment(), 1);
    EXPECT_EQ(counter->LiveObjects(), 1);  // the factory is gone, the object lives

    // A second reference keeps the object; the module stays while it lives.
    EXPECT_EQ(counter->AddRef(), 2u);
    EXPECT_EQ(counter->Release(), 1u);
    // With a delay of 0, only the live object is left to keep the module in the process.
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE));
    EXPECT_EQ(counter->Increment(), 2);

    // An interface the object lacks.
    void* other = &other;
    EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
    // other started out pointing at itself, so a null shows that the failed query cleared it.
    EXPECT_EQ(other, nullptr);

    // The last Release has to return before the next line, because that call may unmap the code it
    // runs in.
    EXPECT_EQ(counter->Release(), 0u);
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(ModuleLoaded(TEST_MODULE));

    // Loading again after the unload works.
    ASSERT_EQ(CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                               reinterpret_cast<void**>(&counter)),
              S_OK);
    // A count of 1 again shows a new object and not the one released above.
    EXPECT_EQ(counter->Increment(), 1);
    counter->Release();
    CoFreeUnusedLibrariesEx(0, 0);
}

TEST(Runtime, ServerLockKeepsModuleLoaded) {
    TempRegistry reg;
    RegisterServerPath(CLSID_TsTestObject, TEST_MODULE);
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(CLSID_TsTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // Once the factory is released, this lock is the only thing that holds the module.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    factory->Release();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE));
    ASSERT_EQ(CoGetClassObject(CLSID_TsTestObject, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    // The lock belongs to the module, not to the factory that took it, so a second factory can
    // undo it.
    factory->LockServer(FALSE);
    factory->Release();
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(ModuleLoaded(TEST_MODULE));
}

TEST(Runtime, UnloadingOnAnotherThreadNeverRemovesAModuleBeingAskedForAClass) {
    TempRegistry reg;
    RegisterServerPath(CLSID_TsTestObject, TEST_MODULE);
    std::atomic<bool> done{false};
    // A module's last Release still runs the module's own code after the object count reached
    // zero (its return), so no unload may run during it: COM's unloading is only safe with a
    // delay there. The race under test is the one with CoCreateInstance, which the runtime owns.
    std::mutex releasing;
    std::thread unloader([&] {
        while (!done) {
            std::lock_guard<std::mutex> lock(releasing);
            CoFreeUnusedLibrariesEx(0, 0);
        }
    });
    // Failures are counted, not asserted, because a fatal assertion would leave the function with
    // the thread still joinable, and destroying such a std::thread ends the program.
    int failures = 0;
    for (int i = 0; i < 2000; ++i) {
        ITestCounter* counter = nullptr;
        // Runs outside the mutex on purpose: holding it here would shut out the very race the test
        // is for.
        HRESULT hr = CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_ITestCounter, reinterpret_cast<void**>(&counter));
        if (FAILED(hr) || !counter) {
            ++failures;
            continue;
        }
        if (counter->Increment() != 1) ++failures;
        // Held to the end of the round, so the unloader can run again only after Release has
        // returned from the module's code.
        std::lock_guard<std::mutex> lock(releasing);
        counter->Release();
    }
    // Must come before the join, as the unloader loops until it sees the flag.
    done = true;
    unloader.join();
    EXPECT_EQ(failures, 0);
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(ModuleLoaded(TEST_MODULE));
}

TEST(Runtime, UnusedModuleIsUnloadedOnlyAfterTheDelay) {
    TempRegistry reg;
    RegisterServerPath(CLSID_TsTestObject, TEST_MODULE);
    // The assertion leaves only the lambda, so a failed creation skips the Release on a null
    // pointer while the test itself goes on.
    auto createAndRelease = [] {
        IUnknown* obj = nullptr;
        ASSERT_EQ(CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   reinterpret_cast<void**>(&obj)),
                  S_OK);
        obj->Release();
    };
    createAndRelease();
    // The default delay (ten minutes) and a long one keep an unused module loaded.
    CoFreeUnusedLibraries();
    CoFreeUnusedLibrariesEx(INFINITE, 0);
    CoFreeUnusedLibrariesEx(60000, 0);
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE));

    // Unused for the whole delay: unloaded at the next call.
    createAndRelease();  // in use again: the delay starts over
    CoFreeUnusedLibrariesEx(100, 0);
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE));
    // The wait is longer than the delay of 100 ms, so the module would go at the next look if it
    // were not used in between.
    Sleep(150);
    createAndRelease();
    CoFreeUnusedLibrariesEx(100, 0);  // used since the first look: it starts over
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE));
    // This time nothing uses the module during the 150 ms, so the delay of 100 ms runs out and the
    // next call unloads it.
    Sleep(150);
    CoFreeUnusedLibrariesEx(100, 0);
    EXPECT_FALSE(ModuleLoaded(TEST_MODULE));
}

// With the default delay, a thread that releases a module's last object can return from the
// module's code while another thread frees unused libraries without pause.
TEST(Runtime, DefaultDelayLetsALastReleaseReturnFromTheModule) {
    TempRegistry reg;
    RegisterServerPath(CLSID_TsTestObject, TEST_MODULE);
    std::atomic<bool> done{false};
    std::thread unloader([&] {
        while (!done) CoFreeUnusedLibraries();
    });
    int failures = 0;
    for (int i = 0; i < 1000; ++i) {
        ITestCounter* counter = nullptr;
        if (FAILED(CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_ITestCounter, reinterpret_cast<void**>(&counter)))) {
            ++failures;
            continue;
        }
        if (counter->Increment() != 1) ++failures;
        // Not guarded by a mutex, unlike in the test with a delay of 0: here the default delay
        // alone must keep the module mapped until the call has returned.
        counter->Release();
    }
    done = true;
    unloader.join();
    EXPECT_EQ(failures, 0);
    // The loop is over long before the ten minutes are, so the module must still be there; only
    // the explicit delay of 0 removes it.
    EXPECT_TRUE(ModuleLoaded(TEST_MODULE));
    CoFreeUnusedLibrariesEx(0, 0);
    EXPECT_FALSE(ModuleLoaded(TEST_MODULE));
}

TEST(Runtime, BadRegistrationsFailCleanly) {
    TempRegistry reg;
    // Points at itself merely to be non-null, so the null checks show that a failed creation
    // clears its output.
    void* p = &p;
    EXPECT_EQ(CoCreateInstance(CLSID_Missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);

    std::string text_file = reg.Dir() + "/not-a-module.so";
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // anything tries to load it.
    std::ofstream(text_file) << "this is not a shared object\n";

    // Each kind of failure keeps its own code, so a caller can tell a missing file from one that
    // is no module and from a module that lacks the server exports.
    struct Case {
        std::string path;
        HRESULT expected;
    } cases[] = {
        {reg.Dir() + "/missing.so", HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)},
        {text_file, HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},
        {reg.Dir(), HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)},  // a folder
        {NO_EXPORT_MODULE, HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)},
        {"", REGDB_E_CLASSNOTREG},
    };
    for (const Case& c : cases) {
        // The same class is registered again in every round, and the new path overwrites the one
        // before.
        RegisterServerPath(CLSID_Missing, c.path);
        p = &p;
        EXPECT_EQ(CoCreateInstance(CLSID_Missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
                  c.expected)
            << c.path;
        EXPECT_EQ(p, nullptr);
    }

    // A module that is registered but does not serve the class.
    RegisterServerPath(CLSID_Missing, TEST_MODULE);
    // The file loads and has the exports, so the failure now concerns the class and no longer the
    // registration or the module.
    EXPECT_EQ(CoCreateInstance(CLSID_Missing, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    CoFreeUnusedLibrariesEx(0, 0);
}

TEST(Runtime, TruncatedCopiesOfAModuleAreNoModules) {
    TempRegistry reg;
    const std::vector<comtest::ModuleCut> cuts = comtest::ModuleCuts(TEST_MODULE);
    // Without cuts the loop below would run zero times and the test would pass having checked
    // nothing.
    ASSERT_FALSE(cuts.empty()) << "no ELF layout in " << TEST_MODULE;
    // The whole copy serves the class, so the refusals below are for the cuts alone.
    const std::string whole = reg.Dir() + "/whole.so";
    ASSERT_TRUE(
        comtest::WriteTruncatedCopy(TEST_MODULE, tstest::ReadFile(TEST_MODULE).size(), whole));
    RegisterServerPath(CLSID_TsTestObject, whole);
    IUnknown* obj = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                               reinterpret_cast<void**>(&obj)),
              S_OK);
    obj->Release();
    // Unloads the whole copy, so the cuts are tried without a working module for this class in the
    // process.
    CoFreeUnusedLibrariesEx(0, 0);

    for (const comtest::ModuleCut& cut : cuts) {
        SCOPED_TRACE(std::string(cut.name) + " (" + std::to_string(cut.size) + " bytes)");
        // Each cut gets a file name of its own, so the result cannot come from a module known
        // under an earlier name.
        const std::string copy = reg.Dir() + "/" + cut.name + ".so";
        ASSERT_TRUE(comtest::WriteTruncatedCopy(TEST_MODULE, cut.size, copy));
        RegisterServerPath(CLSID_TsTestObject, copy);
        void* p = &p;
        EXPECT_EQ(
            CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &p),
            HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT));
        EXPECT_EQ(p, nullptr);
        // Cleared so that the code checked below comes from LoadLibraryA and not from the creation
        // before it.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryA(copy.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), DWORD(ERROR_BAD_EXE_FORMAT));
    }
}

// QueryInterface gives the caller a reference of its own, and the Release then drops the one from
// creation. If the query fails, that Release destroys the stream, so nothing is left over.
HRESULT CreateBuiltin(IUnknown* outer, REFIID riid, void** ppv) {
    if (outer) return CLASS_E_NOAGGREGATION;
    // Any object will do: a stream over global memory.
    IStream* s = nullptr;
    // The null handle asks for new memory, and TRUE lets the stream free it with its last release.
    HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &s);
    if (FAILED(hr)) return hr;
    hr = s->QueryInterface(riid, ppv);
    s->Release();
    return hr;
}

TEST(Runtime, BuiltinClassesNeedNoRegistry) {
    TempRegistry reg;
    // The class is made known to the process only; no key is written for it, so the creation below
    // cannot have found it in the registry.
    TsRegisterBuiltinClass(CLSID_Builtin, CreateBuiltin);
    IStream* s = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_Builtin, nullptr, CLSCTX_INPROC_SERVER, IID_IStream,
                               reinterpret_cast<void**>(&s)),
              S_OK);
    s->Release();
    // An outer unknown with an interface other than IUnknown is refused before creation.
    void* p = &p;
    // The address of p serves only as a non-null outer pointer. It is not a COM object, so a call
    // through it would crash; the refusal must not touch it.
    EXPECT_EQ(CoCreateInstance(CLSID_Builtin, reinterpret_cast<IUnknown*>(&p), CLSCTX_INPROC_SERVER,
                               IID_IStream, &p),
              CLASS_E_NOAGGREGATION);
}

TEST(Runtime, ModulePathOfOwnCode) {
    WCHAR path[4096];
    // The address of a runtime function leads to the library that contains it, whose path must be
    // absolute and carry the library's name.
    DWORD n = GetModuleFileNameW(TsModuleFromAddress(reinterpret_cast<void*>(&CoCreateInstance)),
                                 path, 4096);
    ASSERT_GT(n, 0u);
    std::string p = TsUtf16ToUtf8(path);
    EXPECT_EQ(p.front(), '/');
    EXPECT_NE(p.find("libtscom"), std::string::npos) << p;
    // The main program and a truncated buffer.
    EXPECT_GT(GetModuleFileNameW(nullptr, path, 4096), 0u);
    WCHAR small[4];
    // A path that does not fit gives the buffer size as the result: 4 here, for 3 characters and
    // the null at index 3. The last error is what marks it as cut short.
    EXPECT_EQ(GetModuleFileNameW(nullptr, small, 4), 4u);
    EXPECT_EQ(small[3], 0);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
}

// A module that anyone but the caller or root could have written or replaced is not loaded:
// LoadLibrary and CoCreateInstance refuse it and name the file and the reason.
TEST(Runtime, ModulesOthersCouldReplaceAreRefused) {
    TempRegistry reg;
    const bool root = geteuid() == 0;
    // The first row shows that the setup itself loads. Every other row spoils one thing: the mode
    // or owner of the file, the mode or owner of its folder, or the folder of a link. Mode 1777 is
    // refused as well, so the sticky bit does not excuse a folder that others can write to.
    struct Case {
        const char* name;
        mode_t fileMode;
        mode_t folderMode;
        uid_t fileOwner;     // 0: the caller
        uid_t folderOwner;   // 0: the caller
        bool viaLink;        // loaded through a link in a folder of mode 0777
        const char* reason;  // nullptr: loads
    } cases[] = {
        {"sound", 0755, 0755, 0, 0, false, nullptr},
        {"file-0666", 0666, 0755, 0, 0, false, "writable by others than its owner (mode 0666)"},
        {"file-0775", 0775, 0755, 0, 0, false, "writable by others than its owner (mode 0775)"},
        {"folder-0777", 0755, 0777, 0, 0, false, "(mode 0777)"},
        {"folder-1777", 0755, 01777, 0, 0, false, "(mode 1777)"},
        {"folder-0775", 0755, 0775, 0, 0, false, "(mode 0775)"},
        {"file-of-another", 0755, 0755, 65534, 0, false, "owned by user 65534, not by you or root"},
        {"folder-of-another", 0755, 0755, 0, 65534, false, "is owned by user 65534"},
        {"link-in-0777", 0755, 0755, 0, 0, true, "(mode 0777)"},
    };
    const std::string module = tstest::ReadFile(TEST_MODULE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if ((c.fileOwner || c.folderOwner) && !root) continue;  // needs chown
        const std::string folder = reg.Dir() + "/" + c.name;
        // Starts with a private mode; the mode and owner under test are set only after the
        // contents are in place.
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/module.so";
        ASSERT_TRUE(tstest::WriteFile(file, module));
        ASSERT_EQ(chmod(file.c_str(), c.fileMode), 0);
        if (c.fileOwner) {
            ASSERT_EQ(chown(file.c_str(), c.fileOwner, 0), 0);
        }
        std::string named = file;
        // The file and its folder are sound in this case. Only the folder with the link is open to
        // others, so the check has to look at the path as named and not just at the file it leads
        // to.
        if (c.viaLink) {
            const std::string links = folder + "/links";
            ASSERT_EQ(mkdir(links.c_str(), 0777), 0);
            // mkdir has its mode cut by the umask, so that 0777 becomes 0755 under a umask of 022;
            // chmod sets it in full.
            ASSERT_EQ(chmod(links.c_str(), 0777), 0);
            named = links + "/module.so";
            ASSERT_EQ(symlink(file.c_str(), named.c_str()), 0);
        }
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        if (c.folderOwner) {
            ASSERT_EQ(chown(folder.c_str(), c.folderOwner, 0), 0);
        }

        SetLastError(0);
        HMODULE h = LoadLibraryA(named.c_str());
        RegisterServerPath(CLSID_TsTestObject, named);
        IUnknown* obj = nullptr;
        const HRESULT hr = CoCreateInstance(CLSID_TsTestObject, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IUnknown, reinterpret_cast<void**>(&obj));
        if (!c.reason) {
            EXPECT_NE(h, nullptr);
            EXPECT_EQ(hr, S_OK);
            EXPECT_EQ(TsModuleLastProblem(), "");
            // The object and the handle each hold the module, so both are let go before the unused
            // library is freed.
            if (obj) obj->Release();
            if (h) FreeLibrary(h);
            CoFreeUnusedLibrariesEx(0, 0);
            continue;
        }
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(hr, E_ACCESSDENIED);
        EXPECT_EQ(obj, nullptr);
        const std::string problem = TsModuleLastProblem();
        // The text must use the path as the caller gave it, which in the link case is the link and
        // not its target.
        EXPECT_NE(problem.find("module " + named + ": "), std::string::npos) << problem;
        EXPECT_NE(problem.find(c.reason), std::string::npos) << problem;
        // Loaded once more because CoCreateInstance has run since the first attempt and may have
        // changed the last error.
        LoadLibraryA(named.c_str());
        EXPECT_EQ(GetLastError(), DWORD(ERROR_ACCESS_DENIED));
    }
}

}  // namespace
