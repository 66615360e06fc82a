// The filter mapper: registers filters per category in the registry and finds registered
// filters by what their pins take and give.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/registration.h>

namespace tsds {

// Each call is one or a few registry transactions; thread-safe. Where the data lives is
// described in registry_keys.h.
class FilterMapper final
    : public tscom::ComObject<tscom::Implements<IFilterMapper2, IID_IFilterMapper2>> {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                             LPCWSTR Description) override;
    // Instance names that are empty or contain a backslash (they would name another key) are
    // refused with E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                               REFCLSID Filter) override;
    HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name,
                                             IMoniker** ppMoniker, const CLSID* pclsidCategory,
                                             LPCOLESTR szInstance, const REGFILTER2* prf2) override;
    // Searches the default category and every category made with CreateCategory whose merit is
    // above MERIT_DO_NOT_USE. Results by falling merit.
    HRESULT STDMETHODCALLTYPE
    EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit,
                        BOOL bInputNeeded, DWORD cInputTypes, const GUID* pInputTypes,
                        const REGPINMEDIUM* pMedIn, const CLSID* pPinCategoryIn, BOOL bRender,
                        BOOL bOutputNeeded, DWORD cOutputTypes, const GUID* pOutputTypes,
                        const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) override;

  private:
    FilterMapper() = default;
    ~FilterMapper() override = default;
};

}  // namespace tsds
