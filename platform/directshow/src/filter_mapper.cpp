// The filter mapper.
#include "filter_mapper.h"

#include <tscom/entry_point.h>
#include <tscom/guid.h>

#include <algorithm>
#include <new>

#include "device_moniker.h"
#include "enumerators.h"
#include "filter_data.h"
#include "registry_keys.h"

namespace tsds {

namespace {

// A null szInstance falls back to the filter's CLSID string. RegisterFilter and UnregisterFilter
// both go through here, so a filter registered without an instance name is found again by
// unregistering without one.
std::u16string InstanceName(LPCOLESTR szInstance, REFCLSID filter) {
    return szInstance ? std::u16string(szInstance) : TsGuidToWString(filter);
}

// GUID_NULL in the request is a wildcard whatever exact says. GUID_NULL in the registration is one
// only when exact is FALSE: a pin registered with a GUID_NULL minor type meets a request for a
// particular minor type in a loose search, but not in an exact one.
bool GuidMatches(const GUID& wanted, const GUID& registered, BOOL exact) {
    if (wanted == GUID_NULL) return true;
    if (!exact && registered == GUID_NULL) return true;
    return wanted == registered;
}

// Whether some pin of the direction takes one of the (major, minor) pairs, the medium and the
// category asked for, and renders when asked to.
bool HasPin(const StoredFilter& filter, bool output, BOOL exact, DWORD cTypes, const GUID* types,
            const REGPINMEDIUM* medium, const CLSID* category, BOOL render) {
    for (const StoredPin& pin : filter.pins) {
        if (((pin.flags & REG_PINFLAG_B_OUTPUT) != 0) != output) continue;
        if (render && !(pin.flags & REG_PINFLAG_B_RENDERER)) continue;
        // The category is compared exactly even in a loose search, so a pin registered with
        // GUID_NULL as its category does not satisfy a request for a particular one.
        if (category && !GuidMatches(*category, pin.category, TRUE)) continue;
        // One registered medium must agree in all three fields. A pin that lists no mediums fails
        // once a medium is asked for.
        if (medium) {
            bool found = false;
            for (const REGPINMEDIUM& m : pin.mediums) {
                found = found || (m.clsMedium == medium->clsMedium && m.dw1 == medium->dw1 &&
                                  m.dw2 == medium->dw2);
            }
            if (!found) continue;
        }
        // Tested only after direction, rendering, category and medium, so leaving out the types
        // waives just the type check.
        if (cTypes == 0) return true;
        for (DWORD i = 0; i < cTypes; ++i) {
            for (const StoredPinType& t : pin.types) {
                // types is a flat array of major, minor pairs and must hold 2 * cTypes GUIDs: with
                // cTypes 2, the second pair is types[2] and types[3]. Both halves must match the
                // same registered type. A pin with no registered types fails here even if the
                // request is all GUID_NULL.
                if (GuidMatches(types[2 * i], t.major, exact) &&
                    GuidMatches(types[2 * i + 1], t.minor, exact))
                    return true;
            }
        }
    }
    return false;
}

}  // namespace

HRESULT FilterMapper::Create(IUnknown* outer, REFIID riid, void** ppv) try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return tscom::QueryNew(new (std::nothrow) FilterMapper, riid, ppv);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterMapper::CreateCategory(REFCLSID clsidCategory, DWORD dwCategoryMerit,
                                     LPCWSTR Description) try {
    if (!Description) return E_POINTER;
    RegKey key;
    // A category is stored as an instance of CLSID_ActiveMovieCategories, with its own GUID string
    // as the key name. EnumMatchingFilters parses that name to get the category back.
    LONG rc =
        key.Create(InstanceKeyPath(CLSID_ActiveMovieCategories, TsGuidToWString(clsidCategory)));
    if (rc == ERROR_SUCCESS) rc = key.WriteString(u"FriendlyName", Description);
    if (rc == ERROR_SUCCESS) rc = key.WriteString(u"CLSID", TsGuidToWString(clsidCategory));
    // EnumMatchingFilters searches the category only if this value is above MERIT_DO_NOT_USE.
    if (rc == ERROR_SUCCESS) rc = key.WriteDword(u"Merit", dwCategoryMerit);
    return HResultFromRegistry(rc);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterMapper::RegisterFilter(REFCLSID clsidFilter, LPCWSTR Name, IMoniker** ppMoniker,
                                     const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                     const REGFILTER2* prf2) try {
    if (ppMoniker) *ppMoniker = nullptr;
    if (!Name || !prf2) return E_POINTER;
    const CLSID category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
    const std::u16string instance = InstanceName(szInstance, clsidFilter);
    if (!IsValidInstanceName(instance)) return E_INVALIDARG;
    std::vector<BYTE> data;
    // Encoding comes before the key is created, so a description that can't be encoded leaves the
    // registry untouched.
    HRESULT hr = EncodeFilterData(*prf2, &data);
    if (FAILED(hr)) return hr;

    RegKey key;
    LONG rc = key.Create(InstanceKeyPath(category, instance));
    if (rc == ERROR_SUCCESS) rc = key.WriteString(u"FriendlyName", Name);
    if (rc == ERROR_SUCCESS) rc = key.WriteString(u"CLSID", TsGuidToWString(clsidFilter));
    if (rc == ERROR_SUCCESS) rc = key.WriteBinary(u"FilterData", data);
    if (rc != ERROR_SUCCESS) return HResultFromRegistry(rc);
    if (ppMoniker) {
        *ppMoniker = DeviceMoniker::Create(category, instance);
        // The registry entry is already written at this point, so this failure concerns the
        // moniker alone.
        if (!*ppMoniker) return E_OUTOFMEMORY;
    }
    return S_OK;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterMapper::UnregisterFilter(const CLSID* pclsidCategory, LPCOLESTR szInstance,
                                       REFCLSID Filter) try {
    const CLSID category = pclsidCategory ? *pclsidCategory : CLSID_LegacyAmFilterCategory;
    const std::u16string instance = InstanceName(szInstance, Filter);
    // The name becomes part of a path whose whole subtree is deleted below, so it has to pass the
    // same check as at registration.
    if (!IsValidInstanceName(instance)) return E_INVALIDARG;
    return HResultFromRegistry(
        RegDeleteTreeW(HKEY_CLASSES_ROOT, InstanceKeyPath(category, instance).c_str()));
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT FilterMapper::EnumMatchingFilters(IEnumMoniker** ppEnum, DWORD, BOOL bExactMatch,
                                          DWORD dwMerit, BOOL bInputNeeded, DWORD cInputTypes,
                                          const GUID* pInputTypes, const REGPINMEDIUM* pMedIn,
                                          const CLSID* pPinCategoryIn, BOOL bRender,
                                          BOOL bOutputNeeded, DWORD cOutputTypes,
                                          const GUID* pOutputTypes, const REGPINMEDIUM* pMedOut,
                                          const CLSID* pPinCategoryOut) try {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    if ((cInputTypes && !pInputTypes) || (cOutputTypes && !pOutputTypes)) return E_POINTER;

    // The legacy category is searched even when the category list can't be read, and whatever its
    // merit. The loop below skips it so that its filters are not listed twice.
    std::vector<CLSID> categories{CLSID_LegacyAmFilterCategory};
    {
        RegKey list;
        std::vector<std::u16string> names;
        if (list.Open(CategoryKeyPath(CLSID_ActiveMovieCategories)) == ERROR_SUCCESS &&
            list.Subkeys(&names) == ERROR_SUCCESS) {
            for (const auto& name : names) {
                RegKey key;
                DWORD merit = 0;
                CLSID clsid;
                if (TsGuidFromString(name.c_str(), &clsid) &&
                    clsid != CLSID_LegacyAmFilterCategory &&
                    key.Open(InstanceKeyPath(CLSID_ActiveMovieCategories, name)) == ERROR_SUCCESS &&
                    key.ReadDword(u"Merit", &merit) == ERROR_SUCCESS && merit > MERIT_DO_NOT_USE)
                    categories.push_back(clsid);
            }
        }
    }

    struct Found {
        DWORD merit;
        ComPtr<IMoniker> moniker;
    };
    std::vector<Found> found;
    for (const CLSID& category : categories) {
        RegKey list;
        std::vector<std::u16string> instances;
        if (list.Open(CategoryKeyPath(category)) != ERROR_SUCCESS ||
            list.Subkeys(&instances) != ERROR_SUCCESS)
            continue;
        for (const auto& instance : instances) {
            RegKey key;
            std::vector<BYTE> data;
            StoredFilter stored;
            // An entry that can't be opened, read or decoded is passed over, so one bad
            // registration does not fail the whole search.
            if (key.Open(InstanceKeyPath(category, instance)) != ERROR_SUCCESS ||
                key.ReadBinary(u"FilterData", &data) != ERROR_SUCCESS ||
                !DecodeFilterData(data, &stored))
                continue;
            // The limit is inclusive: a filter whose merit equals dwMerit stays, unlike the
            // category test above, which drops a merit equal to MERIT_DO_NOT_USE.
            if (stored.merit < dwMerit) continue;
            // With no input criterion the test is skipped, so filters without input pins can
            // match. Otherwise a single input pin must meet all the criteria together.
            if ((bInputNeeded || bRender || cInputTypes || pMedIn || pPinCategoryIn) &&
                !HasPin(stored, false, bExactMatch, cInputTypes, pInputTypes, pMedIn,
                        pPinCategoryIn, bRender))
                continue;
            // Rendering is asked of input pins only, hence the FALSE.
            if ((bOutputNeeded || cOutputTypes || pMedOut || pPinCategoryOut) &&
                !HasPin(stored, true, bExactMatch, cOutputTypes, pOutputTypes, pMedOut,
                        pPinCategoryOut, FALSE))
                continue;
            DeviceMoniker* moniker = DeviceMoniker::Create(category, instance);
            if (!moniker) return E_OUTOFMEMORY;
            found.push_back(Found{stored.merit, ComPtr<IMoniker>::Attach(moniker)});
        }
    }
    // Highest merit first. The sort is stable, so equal merits keep the order they were found in:
    // merits 5, 8, 5 become 8, then the two 5s as they stood, with legacy category entries ahead
    // of the others.
    std::stable_sort(found.begin(), found.end(),
                     [](const Found& a, const Found& b) { return a.merit > b.merit; });
    std::vector<ComPtr<IMoniker>> monikers;
    for (auto& f : found) monikers.push_back(std::move(f.moniker));
    *ppEnum = new (std::nothrow) MonikerEnumerator(std::move(monikers));
    // No match still yields S_OK with an empty enumerator; a null *ppEnum here means only that the
    // allocation failed.
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
} catch (...) {
    return TsEntryPointFailure();
}

}  // namespace tsds
