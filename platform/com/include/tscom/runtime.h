// COM runtime: initialisation, object creation from built-in classes or registered modules,
// module unloading, task memory.
#pragma once

#ifdef _WIN32
#include <objbase.h>

// The module that contains the given address (for example a function of the module's own).
inline HMODULE TsModuleFromAddress(const void* address) {
    HMODULE module = nullptr;
    GetModuleHandleExW(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        static_cast<LPCWSTR>(address), &module);
    return module;
}
#else  // _WIN32

#include <string>

#include "tscom/unknown.h"

// Class contexts (only in-process servers exist here).
#define CLSCTX_INPROC_SERVER 0x1
#define CLSCTX_INPROC_HANDLER 0x2
#define CLSCTX_LOCAL_SERVER 0x4
#define CLSCTX_INPROC (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)
#define CLSCTX_ALL (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER)

#define COINIT_MULTITHREADED 0x0
#define COINIT_APARTMENTTHREADED 0x2

// Threading models are recorded but apartments are not enforced: every object is
// free-threaded, and creating objects does not require CoInitializeEx.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(LPVOID pvReserved);
void CoUninitialize();

// Built-in classes come first; any other class is looked up under
// HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32, whose module is loaded with dlopen and asked
// for its DllGetClassObject. Errors: REGDB_E_CLASSNOTREG (no such class),
// HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND) (file missing), HRESULT_FROM_WIN32(ERROR_BAD_EXE_FORMAT)
// (not a loadable module), HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND) (no DllGetClassObject),
// REGDB_E_READREGDB (registry unreadable).
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, LPVOID pvReserved, REFIID riid,
                         LPVOID* ppv);
HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);
// Unloads the loaded modules that have answered S_OK to DllCanUnloadNow on every call since
// they first did, dwUnloadDelay milliseconds or more ago (a module that answers S_FALSE, or is
// asked for a class, starts again). The delay lets a thread that released a module's last object
// return from the module's code before the module goes. INFINITE is the default delay, ten
// minutes; 0 unloads the modules unused now at once.
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);
// CoFreeUnusedLibrariesEx(INFINITE, 0).
void CoFreeUnusedLibraries();

// Task memory (malloc-backed; CoTaskMemFree(nullptr) is harmless).
LPVOID CoTaskMemAlloc(SIZE_T cb);
LPVOID CoTaskMemRealloc(LPVOID pv, SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// Signatures of the module exports.
typedef HRESULT (*LPFNGETCLASSOBJECT)(REFCLSID, REFIID, LPVOID*);
typedef HRESULT (*LPFNCANUNLOADNOW)();
typedef HRESULT (*LPFNREGISTERSERVER)();

// Built-in classes: a layer above COM (the graph runtime) registers its class factories here so
// CoCreateInstance serves them without the registry. The factory receives the outer unknown,
// the requested interface and the out pointer, as IClassFactory::CreateInstance does.
typedef HRESULT (*TsBuiltinCreateFn)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
void TsRegisterBuiltinClass(REFCLSID rclsid, TsBuiltinCreateFn create);

// Path of the module that contains the given address (for example a function of the module's
// own), resolved to a full path. HMODULE is the module's load base.
HMODULE TsModuleFromAddress(const void* address);
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);

// Explicit module loading, as LoadLibrary/GetProcAddress/FreeLibrary. LoadLibraryW sets the last
// error to ERROR_MOD_NOT_FOUND or ERROR_BAD_EXE_FORMAT on failure, or ERROR_ACCESS_DENIED for a
// module that someone other than the caller or root could have written or replaced (the file or
// its folder owned by another user, or writable by group or others); CoCreateInstance gives
// E_ACCESSDENIED for such a module. TsModuleLastProblem() names it and the reason.
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
// Why the last module this thread tried to load was refused ("module /m/x.so: writable by others
// than its owner (mode 0666); not loaded"); empty when it was not. Tools print it.
std::string TsModuleLastProblem();
void* GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
BOOL FreeLibrary(HMODULE hModule);

#endif  // _WIN32
