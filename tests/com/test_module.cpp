// A minimal COM in-process server: one class, the four module exports.
#include "test_module.h"

#include <tscom/com.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

namespace {

// Serves one COM class from a loadable module and lets the module register itself.
// DllGetClassObject hands out a Factory, whose CreateInstance makes a TestObject; both count
// themselves in g_objects while they live, and LockServer moves g_locks. DllCanUnloadNow reads the
// two counters and agrees to unloading only when both are zero. DllRegisterServer writes the
// registry keys that lead from the class id to this module's path, and DllUnregisterServer deletes
// that key tree.
std::atomic<LONG> g_objects{0};
std::atomic<LONG> g_locks{0};

class TestObject final : public ITestCounter {
  public:
    TestObject() { ++g_objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_ITestCounter) {
            *ppv = static_cast<ITestCounter*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        // The new count is kept in a local because refs_ is gone once delete this has run.
        LONG n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    LONG STDMETHODCALLTYPE Increment() override { return ++count_; }
    LONG STDMETHODCALLTYPE LiveObjects() override { return g_objects; }

  private:
    // Private, so outside code must end the object through Release and cannot delete it or put it
    // on the stack.
    ~TestObject() { --g_objects; }
    std::atomic<LONG> refs_{1};
    LONG count_ = 0;
};

class Factory final : public IClassFactory {
  public:
    Factory() { ++g_objects; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = --refs_;
        if (n == 0) delete this;
        return ULONG(n);
    }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The object is born with one reference, held here. If QueryInterface succeeds the count
        // goes to 2 and the Release below leaves the caller's 1; if it fails the count stays 1 and
        // that Release deletes the object.
        auto* o = new TestObject;
        HRESULT hr = o->QueryInterface(riid, ppv);
        o->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        g_locks += lock ? 1 : -1;
        return S_OK;
    }

  private:
    ~Factory() { --g_objects; }
    std::atomic<LONG> refs_{1};
};

std::u16string ClassKey() {
    return u"CLSID\\" + TsGuidToWString(CLSID_TsTestObject);
}

// A null name sets the key's default value. The size is in bytes and includes the terminator:
// "Both" has 4 characters and is stored as (4 + 1) * 2 = 10 bytes.
LONG SetString(HKEY key, const char16_t* name, const std::u16string& value) {
    return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          DWORD((value.size() + 1) * sizeof(char16_t)));
}

// For the tests of a registration's atomicity: with TS_TEST_MODULE_PAUSE=PATH, registration
// stops after its first write, creates PATH.reached and goes on once PATH.go exists (at most
// 10 s); with TS_TEST_MODULE_FAIL=1 it fails there instead.
HRESULT AfterFirstWrite() {
    if (const char* gate = std::getenv("TS_TEST_MODULE_PAUSE")) {
        const std::string reached = std::string(gate) + ".reached";
        const std::string go = std::string(gate) + ".go";
        FILE* f = std::fopen(reached.c_str(), "w");
        if (f) std::fclose(f);
        for (int i = 0; i < 1000 && access(go.c_str(), F_OK) != 0; ++i) usleep(10000);
    }
    const char* fail = std::getenv("TS_TEST_MODULE_FAIL");
    return fail && fail[0] == '1' ? E_FAIL : S_OK;
}

}  // namespace

extern "C" TS_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (rclsid != CLSID_TsTestObject) return CLASS_E_CLASSNOTAVAILABLE;
    auto* f = new Factory;
    HRESULT hr = f->QueryInterface(riid, ppv);
    f->Release();
    return hr;
}

extern "C" TS_EXPORT HRESULT DllCanUnloadNow() {
    return g_objects == 0 && g_locks == 0 ? S_OK : S_FALSE;
}

extern "C" TS_EXPORT HRESULT DllRegisterServer() {
    WCHAR path[4096];
    if (!GetModuleFileNameW(TsModuleFromAddress(reinterpret_cast<void*>(&DllRegisterServer)), path,
                            4096))
        return E_FAIL;
    HKEY cls = nullptr, inproc = nullptr;
    LONG r = RegCreateKeyW(HKEY_CLASSES_ROOT, ClassKey().c_str(), &cls);
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(r);
    r = SetString(cls, nullptr, u"Tessaro Test Object");
    if (r == ERROR_SUCCESS && FAILED(AfterFirstWrite())) {
        RegCloseKey(cls);
        return E_FAIL;
    }
    if (r == ERROR_SUCCESS) r = RegCreateKeyW(cls, u"InprocServer32", &inproc);
    if (r == ERROR_SUCCESS) r = SetString(inproc, nullptr, path);
    if (r == ERROR_SUCCESS) r = SetString(inproc, u"ThreadingModel", u"Both");
    if (inproc) RegCloseKey(inproc);
    RegCloseKey(cls);
    return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(r);
}

extern "C" TS_EXPORT HRESULT DllUnregisterServer() {
    LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, ClassKey().c_str());
    // A key that is already absent counts as success, so unregistering twice is not an error.
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(r);
}
