// CEnumMediaTypes: IEnumMediaTypes over the types a CBasePin offers (GetMediaType by position).
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/dshow.h>

class CBasePin;

// Holds a reference to the pin (that is, its filter). Fails with VFW_E_ENUM_OUT_OF_SYNC once
// the pin's type list changed. Not thread-safe: one user.
class CEnumMediaTypes final
    : public tscom::ComObject<tscom::Implements<IEnumMediaTypes, IID_IEnumMediaTypes>> {
  public:
    CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes);
    // Each type is a CreateMediaType copy that the caller frees with DeleteMediaType.
    HRESULT STDMETHODCALLTYPE Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes,
                                   ULONG* pcFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG cMediaTypes) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumMediaTypes** ppEnum) override;

  private:
    ~CEnumMediaTypes() override;
    BOOL AreWeOutOfSync() const;

    int m_Position = 0;
    CBasePin* m_pPin;  // counted
    LONG m_Version;
};
