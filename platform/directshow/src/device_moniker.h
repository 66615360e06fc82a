// A moniker for one registration under a category, as the device enumerator and the filter
// mapper hand them out, and the property bag over that registration's values.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/monikers.h>

#include <string>

namespace tsds {

// Names CLSID\{category}\Instance\{instance}; the values are read when asked for, so a moniker
// outlives neither the registration's changes nor its removal. Display name:
// "@device:sw:{category}\instance". Thread-safe (immutable).
class DeviceMoniker final
    : public tscom::ComObject<
          tscom::Implements<IMoniker, IID_IMoniker, IID_IPersistStream, IID_IPersist>> {
  public:
    static DeviceMoniker* Create(REFCLSID category, const std::u16string& instance);

    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* pClassID) override;
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    HRESULT STDMETHODCALLTYPE Load(IStream* pStm) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) override;
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) override;

    // CoCreateInstance of the registration's CLSID, in-process. MK_E_NOOBJECT when the
    // registration (or its CLSID) is gone.
    HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riidResult,
                                           void** ppvResult) override;
    // IID_IPropertyBag only.
    HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                            void** ppvObj) override;
    HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar, IMoniker** ppmkToLeft,
                                     IMoniker** ppmkReduced) override;
    HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric,
                                          IMoniker** ppmkComposite) override;
    HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) override;
    HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) override;
    HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) override;
    HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft,
                                        IMoniker* pmkNewlyRunning) override;
    HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                  FILETIME* pFileTime) override;
    HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) override;
    HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther, IMoniker** ppmkPrefix) override;
    HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther, IMoniker** ppmkRelPath) override;
    HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft,
                                             LPOLESTR* ppszDisplayName) override;
    HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft,
                                               LPOLESTR pszDisplayName, ULONG* pchEaten,
                                               IMoniker** ppmkOut) override;
    HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) override;

  private:
    DeviceMoniker(const std::u16string& keyPath, const std::u16string& displayName)
        : keyPath_(keyPath), displayName_(displayName) {}
    ~DeviceMoniker() override = default;

    const std::u16string keyPath_;
    const std::u16string displayName_;
};

// Reads and writes the values of one registry key: REG_SZ as VT_BSTR, REG_DWORD as VT_I4.
// Binary values cannot be read (there is no SAFEARRAY here): E_NOTIMPL. Thread-safe.
class RegistryPropertyBag final
    : public tscom::ComObject<tscom::Implements<IPropertyBag, IID_IPropertyBag>> {
  public:
    explicit RegistryPropertyBag(const std::u16string& keyPath) : keyPath_(keyPath) {}

    // A missing property gives E_INVALIDARG; a VARIANT asking for another type than the
    // stored one gives DISP_E_TYPEMISMATCH.
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                   IErrorLog* pErrorLog) override;
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) override;

  private:
    ~RegistryPropertyBag() override = default;
    const std::u16string keyPath_;
};

}  // namespace tsds
