// Filter registration: merits, the registration and setup records, IAMovieSetup, IFilterMapper2
// and the filter categories.
#pragma once

#ifdef _WIN32
#include <dshow.h>
#include <tscom/com.h>

// Setup records of a module's filters (the factory templates point at them). The pin record
// has the layout of the SDK's REGFILTERPINS with a const name, so that static setup tables can
// use literals; the registration passes it on as a REGFILTERPINS.
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
struct AMOVIESETUP_PIN {
    const WCHAR* strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
};
static_assert(sizeof(AMOVIESETUP_PIN) == sizeof(REGFILTERPINS) &&
              offsetof(AMOVIESETUP_PIN, lpMediaType) == offsetof(REGFILTERPINS, lpMediaType));
#else  // _WIN32

#include <tscom/unknown.h>

#include "tsdshow/monikers.h"

DEFINE_GUID(IID_IAMovieSetup, 0xA3D8CEC0, 0x7E5A, 0x11CF, 0xBB, 0xC5, 0x00, 0x80, 0x5F, 0x6C, 0xEF,
            0x20);
DEFINE_GUID(IID_IFilterMapper2, 0xB79BB0B0, 0x33C1, 0x11D1, 0xAB, 0xE1, 0x00, 0xA0, 0xC9, 0x05,
            0xF3, 0x75);

// Categories.
DEFINE_GUID(CLSID_LegacyAmFilterCategory, 0x083863F1, 0x70DE, 0x11D0, 0xBD, 0x40, 0x00, 0xA0, 0xC9,
            0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_VideoInputDeviceCategory, 0x860BB310, 0x5D01, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0,
            0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_AudioInputDeviceCategory, 0x33D9A762, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0,
            0xC9, 0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_VideoCompressorCategory, 0x33D9A760, 0x90C8, 0x11D0, 0xBD, 0x43, 0x00, 0xA0, 0xC9,
            0x11, 0xCE, 0x86);
DEFINE_GUID(CLSID_ActiveMovieCategories, 0xDA4E3DA0, 0xD07D, 0x11D0, 0xBD, 0x50, 0x00, 0xA0, 0xC9,
            0x11, 0xCE, 0x86);

#define MERIT_PREFERRED 0x800000
#define MERIT_NORMAL 0x600000
#define MERIT_UNLIKELY 0x400000
#define MERIT_DO_NOT_USE 0x200000
#define MERIT_SW_COMPRESSOR 0x100000
#define MERIT_HW_COMPRESSOR 0x100050

struct REGPINTYPES {
    const CLSID* clsMajorType;
    const CLSID* clsMinorType;
};
static_assert(sizeof(REGPINTYPES) == 16);

// Pin data of a version-1 registration. The names are const here so that static setup tables
// can use u"" literals; the layout is the Windows one.
struct REGFILTERPINS {
    const WCHAR* strName;
    BOOL bRendered;
    BOOL bOutput;
    BOOL bZero;
    BOOL bMany;
    const CLSID* clsConnectsToFilter;
    const WCHAR* strConnectsToPin;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
};
static_assert(sizeof(REGFILTERPINS) == 56 && offsetof(REGFILTERPINS, clsConnectsToFilter) == 24 &&
              offsetof(REGFILTERPINS, lpMediaType) == 48);

struct REGPINMEDIUM {
    CLSID clsMedium;
    DWORD dw1;
    DWORD dw2;
};
static_assert(sizeof(REGPINMEDIUM) == 24);

#define REG_PINFLAG_B_ZERO 0x1
#define REG_PINFLAG_B_RENDERER 0x2
#define REG_PINFLAG_B_MANY 0x4
#define REG_PINFLAG_B_OUTPUT 0x8

// Pin data of a version-2 registration.
struct REGFILTERPINS2 {
    DWORD dwFlags;
    UINT cInstances;
    UINT nMediaTypes;
    const REGPINTYPES* lpMediaType;
    UINT nMediums;
    const REGPINMEDIUM* lpMedium;
    const CLSID* clsPinCategory;
};
static_assert(sizeof(REGFILTERPINS2) == 48);

// dwVersion 1 uses cPins/rgPins, version 2 cPins2/rgPins2.
struct REGFILTER2 {
    DWORD dwVersion;
    DWORD dwMerit;
    union {
        struct {
            ULONG cPins;
            const REGFILTERPINS* rgPins;
        };
        struct {
            ULONG cPins2;
            const REGFILTERPINS2* rgPins2;
        };
    };
};
static_assert(sizeof(REGFILTER2) == 24 && offsetof(REGFILTER2, rgPins) == 16);

// Setup records of a module's filters (the factory templates point at them).
typedef REGPINTYPES AMOVIESETUP_MEDIATYPE;
typedef REGFILTERPINS AMOVIESETUP_PIN;

struct IAMovieSetup : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Register() = 0;
    virtual HRESULT STDMETHODCALLTYPE Unregister() = 0;

  protected:
    ~IAMovieSetup() = default;
};

// EnumMatchingFilters flags.
#define MERIT_NOT_USED_FLAG 0

struct IFilterMapper2 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                                     LPCWSTR Description) = 0;
    // pclsidCategory null means CLSID_LegacyAmFilterCategory; szInstance null means the filter's
    // CLSID in registry form. HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) when nothing was there.
    virtual HRESULT STDMETHODCALLTYPE UnregisterFilter(const CLSID* pclsidCategory,
                                                       LPCOLESTR szInstance, REFCLSID Filter) = 0;
    // Category and instance defaults as for UnregisterFilter. ppMoniker may be null.
    virtual HRESULT STDMETHODCALLTYPE RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name,
                                                     IMoniker** ppMoniker,
                                                     const CLSID* pclsidCategory,
                                                     LPCOLESTR szInstance,
                                                     const REGFILTER2* prf2) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumMatchingFilters(
        IEnumMoniker** ppEnum, DWORD dwFlags, BOOL bExactMatch, DWORD dwMerit, BOOL bInputNeeded,
        DWORD cInputTypes, const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
        const CLSID* pPinCategoryIn, BOOL bRender, BOOL bOutputNeeded, DWORD cOutputTypes,
        const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut, const CLSID* pPinCategoryOut) = 0;

  protected:
    ~IFilterMapper2() = default;
};

#endif  // _WIN32

// The setup record of a filter, as a module's factory templates point at it.
typedef AMOVIESETUP_MEDIATYPE* PAMOVIESETUP_MEDIATYPE;
typedef AMOVIESETUP_PIN* PAMOVIESETUP_PIN;
typedef const AMOVIESETUP_MEDIATYPE* LPAMOVIESETUP_MEDIATYPE;
typedef const AMOVIESETUP_PIN* LPAMOVIESETUP_PIN;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    const WCHAR* strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};
typedef AMOVIESETUP_FILTER* PAMOVIESETUP_FILTER;
typedef const AMOVIESETUP_FILTER* LPAMOVIESETUP_FILTER;
static_assert(sizeof(void*) != 8 || sizeof(AMOVIESETUP_FILTER) == 32);
