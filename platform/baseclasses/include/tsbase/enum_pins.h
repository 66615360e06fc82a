// CEnumPins: IEnumPins over a CBaseFilter's pins.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/dshow.h>

class CBaseFilter;

// Holds a reference to the filter. Fails with VFW_E_ENUM_OUT_OF_SYNC once the filter's set of
// pins changed since the enumerator was made (or last Reset). Not thread-safe: one user.
class CEnumPins final : public tscom::ComObject<tscom::Implements<IEnumPins, IID_IEnumPins>> {
  public:
    // pEnumPins: the enumerator to clone (position and version), or null for a fresh one.
    CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins);
    HRESULT STDMETHODCALLTYPE Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG cPins) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IEnumPins** ppEnum) override;

  private:
    ~CEnumPins() override;
    BOOL AreWeOutOfSync() const;

    int m_Position = 0;
    int m_PinCount;
    CBaseFilter* m_pFilter;  // counted
    LONG m_Version;
};
