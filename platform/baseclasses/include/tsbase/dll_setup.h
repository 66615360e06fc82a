// Self-registration of a filter module: COM server entries and filter mapper registrations
// for every class of the module's g_Templates.
#pragma once

#include <tsdshow/dshow.h>

// Registers (TRUE) or unregisters (FALSE) every template of the module:
//   HKEY_CLASSES_ROOT\CLSID\{clsid}                  (default) = the template's name
//   HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32   (default) = the module's full path,
//                                                    ThreadingModel = "Both"
// and, for templates with setup data, the filter in the default DirectShow category through
// IFilterMapper2 (an earlier registration is removed first). Unregistering removes the filters
// first, then the class keys with everything below them. Stops at the first failure and
// returns it; a mapper answer that nothing was registered counts as success.
// A module's DllRegisterServer and DllUnregisterServer call this.
HRESULT AMovieDllRegisterServer2(BOOL bRegister);

// The filter of one setup record in (bRegister) or out of the default DirectShow category.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, BOOL bRegister);

// One class's COM server entries (threading model "Both"), written or removed.
HRESULT AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel = WSTR("Both"),
                                  LPCWSTR szServerType = WSTR("InprocServer32"));
HRESULT AMovieSetupUnregisterServer(CLSID clsServer);
