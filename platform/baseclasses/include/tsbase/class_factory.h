// The module's class table (CFactoryTemplate, g_Templates) and the class factory that serves
// it (CClassFactory), with the module's server-lock count.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/dshow.h>

#include "tsbase/unknown.h"

// Creation function of a template: returns the new object's CUnknown (no reference taken yet)
// or null; *phr carries a failure of construction, in which case the factory deletes it.
typedef CUnknown* (*LPFNNewCOMObject)(LPUNKNOWN pUnkOuter, HRESULT* phr);
// Called with TRUE when the module is loaded and FALSE when it is unloaded.
typedef void (*LPFNInitRoutine)(BOOL bLoading, const CLSID* rclsid);

// One class of the module. An aggregate, so that a module's table is static data:
//   CFactoryTemplate g_Templates[] = {{WSTR("Name"), &CLSID_X, CX::CreateInstance, nullptr, &sud}};
struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    LPFNInitRoutine m_lpfnInit;
    // Setup data for the filter registration, or null for classes that are not filters.
    const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter;

    BOOL IsClassID(REFCLSID rclsid) const { return IsEqualCLSID(*m_ClsID, rclsid); }
    CUnknown* CreateInstance(LPUNKNOWN pUnk, HRESULT* phr) const { return m_lpfnNew(pUnk, phr); }
};

// Each module defines its table and its length.
extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

// Serves one template. Counts as a live object of the module while it exists.
class CClassFactory : public tscom::ComObject<tscom::Implements<IClassFactory, IID_IClassFactory>>,
                      public CBaseObject {
  public:
    explicit CClassFactory(const CFactoryTemplate* pTemplate);

    // Aggregation only when IUnknown is asked for (CLASS_E_NOAGGREGATION otherwise). An object
    // whose creation reported a failure is deleted and the failure returned.
    HRESULT STDMETHODCALLTYPE CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** pv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL fLock) override;

    // TRUE while any LockServer(TRUE) of this module is not matched by LockServer(FALSE).
    static BOOL IsLocked();

  private:
    ~CClassFactory() override = default;

    const CFactoryTemplate* const m_pTemplate;
    static LONG m_cLocked;
};
