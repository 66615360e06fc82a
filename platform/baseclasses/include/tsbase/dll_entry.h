// The exports of a filter module (four, and DllInstall on Windows). The base classes define
// DllGetClassObject and DllCanUnloadNow (they serve the module's g_Templates); each module defines
// DllRegisterServer and DllUnregisterServer, usually as calls of AMovieDllRegisterServer2(TRUE /
// FALSE), so that a module can add registrations of its own. Including this header gives the
// module's definitions the export visibility.
#pragma once

#include <tscom/guid.h>
#include <tscom/hresult.h>

// CLASS_E_CLASSNOTAVAILABLE for a class not in g_Templates; E_NOINTERFACE unless riid is
// IUnknown or IClassFactory.
extern "C" TS_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rClsID, REFIID riid,
                                                              void** pv);
// S_OK when no object of the module is alive (class factories included) and no server lock is
// held; S_FALSE otherwise.
extern "C" TS_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow();
extern "C" TS_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer();
extern "C" TS_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer();
#ifdef _WIN32
// regsvr32 /n /i:user (pszCmdLine "user", any case): DllRegisterServer or, with bInstall FALSE,
// DllUnregisterServer for the current user only, under HKEY_CURRENT_USER\Software\Classes, where
// the filter's registrations go too, so the user sees the filters without administrator
// rights. Without a command line: the machine's registration; any other one: E_INVALIDARG.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine);
#endif
