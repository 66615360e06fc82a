// Pieces of filter registration shared by AMovieDllRegisterServer2 and IAMovieSetup.
#pragma once

#include <tsdshow/dshow.h>

// Removes the filter from the default DirectShow category; "nothing registered" is success.
HRESULT TsUnregisterFromMapper(IFilterMapper2* mapper, REFCLSID clsid);
// Removes an earlier registration and, with bRegister, registers the setup record's filter
// (name, merit, pins) in the default DirectShow category.
HRESULT TsRegisterWithMapper(IFilterMapper2* mapper, const AMOVIESETUP_FILTER* setup,
                             BOOL bRegister);

// Initialises COM on the calling thread for the scope (and undoes it if it did).
class TsComScope {
  public:
    TsComScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~TsComScope() {
        if (SUCCEEDED(hr_)) CoUninitialize();
    }
    TsComScope(const TsComScope&) = delete;
    TsComScope& operator=(const TsComScope&) = delete;

  private:
    HRESULT hr_;
};
