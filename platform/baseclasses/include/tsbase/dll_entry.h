// The four exports of a filter module. The base classes define DllGetClassObject and
// DllCanUnloadNow (they serve the module's g_Templates); each module defines DllRegisterServer
// and DllUnregisterServer, usually as calls of AMovieDllRegisterServer2(TRUE / FALSE), so that
// a module can add registrations of its own. Including this header gives the module's
// definitions the export visibility.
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
