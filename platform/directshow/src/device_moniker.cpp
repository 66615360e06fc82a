// Device monikers and their property bags.
#include "device_moniker.h"

#include <tscom/entry_point.h>
#include <tscom/runtime.h>
#include <tsdshow/classes.h>

#include <cstring>
#include <new>

#include "registry_keys.h"

namespace tsds {

namespace {

// Presents one registry registration as a COM moniker and gives access to its values. Create fixes
// the key path and display name; BindToObject then reads the CLSID under that path and creates an
// object of that class, while BindToStorage hands out a RegistryPropertyBag on the same path. The
// key is opened anew for each use, so the registration can change or vanish between calls.
// Equality and hash rest on the display name alone.
#define TS_MK_S_REDUCED_TO_SELF ((HRESULT)0x000401E2)

}  // namespace

// Returns null when the allocation fails. Otherwise the object carries one reference, which the
// caller must take over.
DeviceMoniker* DeviceMoniker::Create(REFCLSID category, const std::u16string& instance) {
    return new (std::nothrow)
        DeviceMoniker(InstanceKeyPath(category, instance),
                      u"@device:sw:" + TsGuidToWString(category) + u"\\" + instance);
}

// Names the moniker's own class, not the registered one, which BindToObject looks up.
HRESULT DeviceMoniker::GetClassID(CLSID* pClassID) {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_CDeviceMoniker;
    return S_OK;
}

HRESULT DeviceMoniker::IsDirty() {
    return S_FALSE;
}
HRESULT DeviceMoniker::Load(IStream*) {
    return E_NOTIMPL;
}
HRESULT DeviceMoniker::Save(IStream*, BOOL) {
    return E_NOTIMPL;
}
HRESULT DeviceMoniker::GetSizeMax(ULARGE_INTEGER*) {
    return E_NOTIMPL;
}

HRESULT DeviceMoniker::BindToObject(IBindCtx*, IMoniker*, REFIID riidResult, void** ppvResult) try {
    if (!ppvResult) return E_POINTER;
    *ppvResult = nullptr;
    RegKey key;
    std::u16string text;
    CLSID clsid;
    // A missing key, a missing value and malformed CLSID text give the same answer, so the caller
    // cannot tell them apart.
    if (key.Open(keyPath_) != ERROR_SUCCESS || key.ReadString(u"CLSID", &text) != ERROR_SUCCESS ||
        !TsGuidFromString(text.c_str(), &clsid))
        return MK_E_NOOBJECT;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riidResult, ppvResult);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT DeviceMoniker::BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** ppvObj) try {
    if (!ppvObj) return E_POINTER;
    *ppvObj = nullptr;
    // The bag opens the key in its own Read and Write, so binding succeeds even when the
    // registration is already gone.
    if (riid != IID_IPropertyBag && riid != IID_IUnknown) return E_NOINTERFACE;
    return tscom::QueryNew(new (std::nothrow) RegistryPropertyBag(keyPath_), riid, ppvObj);
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT DeviceMoniker::Reduce(IBindCtx*, DWORD, IMoniker** ppmkToLeft, IMoniker** ppmkReduced) {
    if (ppmkToLeft) *ppmkToLeft = nullptr;
    if (!ppmkReduced) return E_POINTER;
    *ppmkReduced = this;
    // The result is this same moniker, and the added reference belongs to the caller.
    AddRef();
    return TS_MK_S_REDUCED_TO_SELF;
}

HRESULT DeviceMoniker::ComposeWith(IMoniker*, BOOL, IMoniker** ppmkComposite) {
    if (ppmkComposite) *ppmkComposite = nullptr;
    return E_NOTIMPL;
}

HRESULT DeviceMoniker::Enum(BOOL, IEnumMoniker** ppenumMoniker) {
    if (!ppenumMoniker) return E_POINTER;
    *ppenumMoniker = nullptr;  // a simple moniker has no parts
    return S_OK;
}

HRESULT DeviceMoniker::IsEqual(IMoniker* pmkOtherMoniker) {
    if (!pmkOtherMoniker) return E_INVALIDARG;
    LPOLESTR other = nullptr;
    if (FAILED(pmkOtherMoniker->GetDisplayName(nullptr, nullptr, &other)) || !other) return S_FALSE;
    // Going through the display name works with other IMoniker implementations too. The comparison
    // is exact, so names that differ only in case are unequal, in step with Hash.
    const bool same = displayName_ == other;
    CoTaskMemFree(other);
    return same ? S_OK : S_FALSE;
}

HRESULT DeviceMoniker::Hash(DWORD* pdwHash) {
    if (!pdwHash) return E_POINTER;
    DWORD h = 2166136261u;
    // Mixes in one UTF-16 unit per step, wrapping at 32 bits. Monikers of this class that IsEqual
    // finds equal have the same name and therefore the same hash.
    for (char16_t c : displayName_) h = (h ^ c) * 16777619u;
    *pdwHash = h;
    return S_OK;
}

HRESULT DeviceMoniker::IsRunning(IBindCtx*, IMoniker*, IMoniker*) {
    return S_FALSE;
}
HRESULT DeviceMoniker::GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) {
    return E_NOTIMPL;
}
HRESULT DeviceMoniker::Inverse(IMoniker** ppmk) {
    if (ppmk) *ppmk = nullptr;
    return E_NOTIMPL;
}
HRESULT DeviceMoniker::CommonPrefixWith(IMoniker*, IMoniker** ppmkPrefix) {
    if (ppmkPrefix) *ppmkPrefix = nullptr;
    return E_NOTIMPL;
}
HRESULT DeviceMoniker::RelativePathTo(IMoniker*, IMoniker** ppmkRelPath) {
    if (ppmkRelPath) *ppmkRelPath = nullptr;
    return E_NOTIMPL;
}

HRESULT DeviceMoniker::GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* ppszDisplayName) try {
    if (!ppszDisplayName) return E_POINTER;
    // Counts the terminator as well: a name of 10 characters takes (10 + 1) * 2 = 22 bytes. The
    // caller frees the block with CoTaskMemFree, as IsEqual does.
    const size_t bytes = (displayName_.size() + 1) * sizeof(WCHAR);
    *ppszDisplayName = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!*ppszDisplayName) return E_OUTOFMEMORY;
    std::memcpy(*ppszDisplayName, displayName_.c_str(), bytes);
    return S_OK;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT DeviceMoniker::ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG* pchEaten,
                                        IMoniker** ppmkOut) {
    if (pchEaten) *pchEaten = 0;
    if (ppmkOut) *ppmkOut = nullptr;
    return E_NOTIMPL;
}

HRESULT DeviceMoniker::IsSystemMoniker(DWORD* pdwMksys) {
    if (!pdwMksys) return E_POINTER;
    *pdwMksys = MKSYS_NONE;
    return S_FALSE;
}

// ---- Property bag --------------------------------------------------------------------------

HRESULT RegistryPropertyBag::Read(LPCOLESTR pszPropName, VARIANT* pVar, IErrorLog*) try {
    if (!pszPropName || !pVar) return E_POINTER;
    RegKey key;
    LONG rc = key.Open(keyPath_);
    if (rc != ERROR_SUCCESS) return HResultFromRegistry(rc);
    DWORD type = 0;
    // Asks for the type alone, without a buffer, so that a mismatch is answered before any data is
    // read.
    rc = RegQueryValueExW(key.Get(), pszPropName, nullptr, &type, nullptr, nullptr);
    if (rc == ERROR_FILE_NOT_FOUND) return E_INVALIDARG;
    if (rc != ERROR_SUCCESS) return HResultFromRegistry(rc);
    // The incoming vt is the caller's request, and VT_EMPTY accepts the stored type. It is saved
    // here because VariantClear resets it before the last use below.
    const VARTYPE wanted = pVar->vt;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        if (wanted != VT_EMPTY && wanted != VT_BSTR) return DISP_E_TYPEMISMATCH;
        std::u16string text;
        rc = key.ReadString(pszPropName, &text);
        if (rc != ERROR_SUCCESS) return HResultFromRegistry(rc);
        BSTR bstr = SysAllocStringLen(text.data(), UINT(text.size()));
        if (!bstr) return E_OUTOFMEMORY;
        // The old value is released only once the new one is ready, so a failed read leaves the
        // caller's VARIANT as it was.
        VariantClear(pVar);
        pVar->vt = VT_BSTR;
        pVar->bstrVal = bstr;
        return S_OK;
    }
    if (type == REG_DWORD) {
        if (wanted != VT_EMPTY && wanted != VT_I4 && wanted != VT_UI4) return DISP_E_TYPEMISMATCH;
        DWORD value = 0;
        rc = key.ReadDword(pszPropName, &value);
        if (rc != ERROR_SUCCESS) return HResultFromRegistry(rc);
        VariantClear(pVar);
        // A VT_EMPTY request gets VT_I4: a stored 0xFFFFFFFF then reads as -1, but as 4294967295
        // when VT_UI4 was asked for.
        pVar->vt = wanted == VT_UI4 ? VT_UI4 : VT_I4;
        pVar->ulVal = value;
        return S_OK;
    }
    return E_NOTIMPL;
} catch (...) {
    return TsEntryPointFailure();
}

HRESULT RegistryPropertyBag::Write(LPCOLESTR pszPropName, VARIANT* pVar) try {
    if (!pszPropName || !pVar) return E_POINTER;
    RegKey key;
    // Opens the key without creating it, so writing to a removed registration fails.
    LONG rc = key.Open(keyPath_, KEY_READ | KEY_WRITE);
    if (rc != ERROR_SUCCESS) return HResultFromRegistry(rc);
    switch (pVar->vt) {
        case VT_BSTR:
            // SysStringLen gives 0 for a null BSTR, which is therefore stored with length 0. Using
            // the BSTR's own length also keeps embedded nulls in the text handed on.
            rc = key.WriteString(pszPropName, std::u16string(pVar->bstrVal ? pVar->bstrVal : u"",
                                                             SysStringLen(pVar->bstrVal)));
            break;
        // These types share the same 32 bits of the VARIANT, so ulVal reads each of them; a VT_I4
        // of -1 is written as 0xFFFFFFFF.
        case VT_I4:
        case VT_UI4:
        case VT_INT:
        case VT_UINT:
            rc = key.WriteDword(pszPropName, pVar->ulVal);
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    return HResultFromRegistry(rc);
} catch (...) {
    return TsEntryPointFailure();
}

}  // namespace tsds
