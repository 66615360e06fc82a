// The system device enumerator.
#include "device_enumerator.h"

#include <tscom/entry_point.h>
#include <tsdshow/registration.h>

#include <new>

#include "device_moniker.h"
#include "enumerators.h"
#include "filter_data.h"
#include "registry_keys.h"

namespace tsds {

// Lists the registrations under a category's registry key as monikers. Create makes the COM
// object; CreateClassEnumerator reads the subkey names, drops low-merit entries when asked, wraps
// each remaining name in a DeviceMoniker and gives the list to a MonikerEnumerator. Nothing is
// kept between calls, so an enumeration shows the registry as it was read for that call.
HRESULT DeviceEnumerator::Create(IUnknown* outer, REFIID riid, void** ppv) try {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    return tscom::QueryNew(new (std::nothrow) DeviceEnumerator, riid, ppv);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT DeviceEnumerator::CreateClassEnumerator(REFCLSID clsidDeviceClass,
                                                IEnumMoniker** ppEnumMoniker, DWORD dwFlags) try {
    if (!ppEnumMoniker) return E_POINTER;
    *ppEnumMoniker = nullptr;
    RegKey category;
    LONG rc = category.Open(CategoryKeyPath(clsidDeviceClass));
    // A category without a key counts as empty, not as an error. S_FALSE comes with a null
    // enumerator, so callers must test for S_OK rather than SUCCEEDED.
    if (rc == ERROR_FILE_NOT_FOUND) return S_FALSE;
    if (rc != ERROR_SUCCESS) return HResultFromRegistry(rc);
    std::vector<std::u16string> instances;
    rc = category.Subkeys(&instances);
    if (rc != ERROR_SUCCESS) return HResultFromRegistry(rc);

    std::vector<ComPtr<IMoniker>> monikers;
    for (const std::u16string& instance : instances) {
        if (dwFlags & CDEF_MERIT_ABOVE_DO_NOT_USE) {
            RegKey key;
            std::vector<BYTE> data;
            StoredFilter stored;
            // Only data that was read and decoded can exclude an entry; a registration with
            // missing or damaged FilterData stays listed.
            if (key.Open(InstanceKeyPath(clsidDeviceClass, instance)) == ERROR_SUCCESS &&
                key.ReadBinary(u"FilterData", &data) == ERROR_SUCCESS &&
                DecodeFilterData(data, &stored) && stored.merit <= MERIT_DO_NOT_USE)
                continue;
        }
        DeviceMoniker* moniker = DeviceMoniker::Create(clsidDeviceClass, instance);
        if (!moniker) return E_OUTOFMEMORY;
        // Attach takes over the creation reference without adding another.
        monikers.push_back(ComPtr<IMoniker>::Attach(moniker));
    }
    if (monikers.empty()) return S_FALSE;
    *ppEnumMoniker = new (std::nothrow) MonikerEnumerator(std::move(monikers));
    return *ppEnumMoniker ? S_OK : E_OUTOFMEMORY;
} catch (...) {
    return TsEntryPointFailure();
}

}  // namespace tsds
