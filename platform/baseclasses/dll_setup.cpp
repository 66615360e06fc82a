// Self-registration of a filter module: COM server entries and filter mapper registrations
// for every class of the module's g_Templates.
#include "tsbase/dll_setup.h"

#include <tscom/entry_point.h>

#include "tsbase/class_factory.h"
#include "tsbase/filter_setup.h"

HRESULT AMovieDllRegisterServer2(BOOL bRegister) try {
    TsComScope com;
    WCHAR modulePath[4096];
    HMODULE module = TsModuleFromAddress(reinterpret_cast<const void*>(&AMovieDllRegisterServer2));
    DWORD n =
        GetModuleFileNameW(module, modulePath, DWORD(sizeof modulePath / sizeof modulePath[0]));
    if (n == 0 || n >= sizeof modulePath / sizeof modulePath[0]) return E_FAIL;

    HRESULT hr = S_OK;
    if (bRegister) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
            const CFactoryTemplate& t = g_Templates[i];
            hr = AMovieSetupRegisterServer(*t.m_ClsID, t.m_Name, modulePath);
        }
        if (FAILED(hr)) return hr;
    }

    bool anyFilter = false;
    for (int i = 0; i < g_cTemplates; ++i)
        anyFilter = anyFilter || g_Templates[i].m_pAMovieSetup_Filter;
    if (anyFilter) {
        // The mapper is a built-in class of the graph runtime.
        TsRegisterDirectShowClasses();
        ComPtr<IFilterMapper2> mapper;
        hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IFilterMapper2, mapper.AsVoidOut());
        if (FAILED(hr)) return hr;
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
            const AMOVIESETUP_FILTER* setup = g_Templates[i].m_pAMovieSetup_Filter;
            if (setup) hr = TsRegisterWithMapper(mapper.Get(), setup, bRegister);
        }
        if (FAILED(hr)) return hr;
    }

    if (!bRegister) {
        for (int i = 0; i < g_cTemplates && SUCCEEDED(hr); ++i) {
            hr = AMovieSetupUnregisterServer(*g_Templates[i].m_ClsID);
        }
    }
    return hr;
} catch (...) {
    return TsEntryPointFailure();
}
