// CEnumMediaTypes: IEnumMediaTypes over the types a CBasePin offers (GetMediaType by position).
#pragma once

#include <tsdshow/dshow.h>

class CBasePin;

// Holds a reference to the pin (that is, its filter). Fails with VFW_E_ENUM_OUT_OF_SYNC once
// the pin's type list changed. Not thread-safe: one user.
class CEnumMediaTypes final : public IEnumMediaTypes {
  public:
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    // Each type is a CreateMediaType copy that the caller frees with DeleteMediaType.
    HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) override;

  private:
    ~CEnumMediaTypes();
    BOOL AreWeOutOfSync() const;

    volatile LONG m_cRef = 1;
    int m_Position = 0;
    CBasePin* m_pPin;  // counted
    LONG m_Version;
};
