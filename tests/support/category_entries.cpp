// The entries of a filter category as the runtime's device enumerator lists them.
#include "category_entries.h"

namespace tstest {

// Walks the category's monikers one by one and reads a name and class identifier from each one's
// property bag, leaving out an entry whose bag cannot be opened.
std::vector<CategoryEntry> CategoryEntries(REFCLSID category) {
    std::vector<CategoryEntry> entries;
    ComPtr<ICreateDevEnum> devEnum;
    if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER,
                                IID_ICreateDevEnum, devEnum.AsVoidOut()))) {
        return entries;
    }
    ComPtr<IEnumMoniker> monikers;
    // An empty category gives S_FALSE, a success code without an enumerator, so a FAILED test here
    // would let the loop run on null.
    if (devEnum->CreateClassEnumerator(category, monikers.ReleaseAndGetAddressOf(), 0) != S_OK) {
        return entries;
    }
    IMoniker* m = nullptr;
    while (monikers->Next(1, &m, nullptr) == S_OK) {
        ComPtr<IMoniker> moniker = ComPtr<IMoniker>::Attach(m);
        ComPtr<IPropertyBag> bag;
        if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.AsVoidOut()))) {
            continue;
        }
        CategoryEntry e{};
        VARIANT v;
        VariantInit(&v);
        if (SUCCEEDED(bag->Read(u"FriendlyName", &v, nullptr)) && v.vt == VT_BSTR) {
            e.name = v.bstrVal;
        }
        // Frees the string, already copied into the entry, and empties the variant for the next
        // Read.
        VariantClear(&v);
        if (SUCCEEDED(bag->Read(u"CLSID", &v, nullptr)) && v.vt == VT_BSTR) {
            TsGuidFromString(v.bstrVal, &e.clsid);
        }
        VariantClear(&v);
        entries.push_back(e);
    }
    return entries;
}

}  // namespace tstest
