// Registration helpers: one class's COM server entries, one filter's mapper registration.
#include "tsbase/filter_setup.h"

#include <string>

#include "tsbase/dll_setup.h"

namespace {

// Needs COM initialised on the calling thread.
HRESULT CreateMapper(ComPtr<IFilterMapper2>* mapper) {
    return CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                            mapper->AsVoidOut());
}

TsWString ClassKey(REFCLSID clsid) {
    return WSTR("CLSID\\") + TsGuidToWString(clsid);
}

// Writes a REG_SZ value; a null name sets the key's default value. The size is in bytes and
// includes the terminator: "abc" gives (3 + 1) * 2 = 8.
HRESULT SetString(HKEY key, LPCWSTR name, LPCWSTR value) {
    DWORD bytes = DWORD((lstrlenW(value) + 1) * sizeof(WCHAR));
    LONG r = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes);
    return r == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(DWORD(r));
}

}  // namespace

// Removes a filter registration; "nothing registered" is not a failure.
HRESULT TsUnregisterFromMapper(IFilterMapper2* mapper, REFCLSID clsid) {
    // The null instance name must match the one given to RegisterFilter in TsRegisterWithMapper,
    // or the entry would not be found.
    HRESULT hr = mapper->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, clsid);
    return hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) ? S_OK : hr;
}

HRESULT TsRegisterWithMapper(IFilterMapper2* mapper, const AMOVIESETUP_FILTER* setup,
                             BOOL bRegister) {
    // The old entry is removed in both cases, so registering again replaces it. A filter that was
    // never registered gives S_OK here and does not stop the first registration.
    HRESULT hr = TsUnregisterFromMapper(mapper, *setup->clsID);
    if (FAILED(hr) || !bRegister) return hr;
    REGFILTER2 rf2 = {};
    // Version 1 tells the mapper that the union holds cPins and rgPins, that is, REGFILTERPINS
    // records.
    rf2.dwVersion = 1;
    rf2.dwMerit = setup->dwMerit;
    rf2.cPins = setup->nPins;
    // The setup pin record has REGFILTERPINS's layout (with a const name).
    rf2.rgPins = reinterpret_cast<const REGFILTERPINS*>(setup->lpPin);
    return mapper->RegisterFilter(*setup->clsID, setup->strName, nullptr,
                                  &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}

// Writes the class key with the description as its default value, then the server type subkey with
// the file name as its default. Existing keys are opened and their values overwritten, so it can
// be repeated.
HRESULT AMovieSetupRegisterServer(CLSID clsServer, LPCWSTR szDescription, LPCWSTR szFileName,
                                  LPCWSTR szThreadingModel, LPCWSTR szServerType) {
    if (!szDescription || !szFileName || !szServerType) return E_POINTER;
    TsWString path = ClassKey(clsServer);
    HKEY classKey = nullptr;
    LONG r = RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                             KEY_WRITE, nullptr, &classKey, nullptr);
    if (r != ERROR_SUCCESS) return HRESULT_FROM_WIN32(DWORD(r));
    HRESULT hr = SetString(classKey, nullptr, szDescription);
    HKEY serverKey = nullptr;
    if (SUCCEEDED(hr)) {
        r = RegCreateKeyExW(classKey, szServerType, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                            nullptr, &serverKey, nullptr);
        if (r != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(DWORD(r));
    }
    if (SUCCEEDED(hr)) hr = SetString(serverKey, nullptr, szFileName);
    // A null threading model writes no value and leaves one already present as it is.
    if (SUCCEEDED(hr) && szThreadingModel)
        hr = SetString(serverKey, WSTR("ThreadingModel"), szThreadingModel);
    // Failures after the class key is opened fall through to here, so both handles are closed on
    // each path.
    if (serverKey) RegCloseKey(serverKey);
    RegCloseKey(classKey);
    return hr;
}

HRESULT AMovieSetupUnregisterServer(CLSID clsServer) {
    TsWString path = ClassKey(clsServer);
    // Deletes the class key with everything below it, including subkeys that
    // AMovieSetupRegisterServer did not write.
    LONG r = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    // A key that is already absent counts as success, so unregistering twice is fine.
    if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) return S_OK;
    return HRESULT_FROM_WIN32(DWORD(r));
}

HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, BOOL bRegister) {
    if (!psetupdata || !psetupdata->clsID) return E_POINTER;
    // Declared before mapper, so it is destroyed after the mapper has been released.
    TsComScope com;
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = CreateMapper(&mapper);
    if (FAILED(hr)) return hr;
    return TsRegisterWithMapper(mapper.Get(), psetupdata, bRegister);
}
