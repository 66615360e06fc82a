// CSource: a filter whose pins are CSourceStream output pins, with the filter state lock.
#pragma once

#include "tsbase/base_filter.h"

class CSourceStream;

// Owns its pins: each CSourceStream adds itself on construction (AddPin) and removes itself
// on destruction; the destructor deletes those still there. m_cStateLock is the filter lock:
// state changes and connection run under it, and the pins use it as their pin lock.
//
// A derived constructor may allocate m_paStreams itself before constructing its pins (as
// new CSourceStream*[n]); AddPin replaces the array with one that holds the pins added so far.
class CSource : public CBaseFilter {
  public:
    CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid, HRESULT* phr);
    CSource(LPCTSTR pName, LPUNKNOWN lpunk, CLSID clsid);
    ~CSource() override;

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;

    CCritSec* pStateLock() TS_RETURN_CAPABILITY(m_cStateLock) { return &m_cStateLock; }

    // Called by CSourceStream's constructor and destructor.
    HRESULT AddPin(CSourceStream* pStream);
    HRESULT RemovePin(CSourceStream* pStream);

    // The pin whose id is Id.
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR Id, IPin** ppPin) override;
    // Index of the pin, or -1.
    int FindPinNumber(IPin* iPin);

  protected:
    int m_iPins;                  // with m_cStateLock
    CSourceStream** m_paStreams;  // new[]; with m_cStateLock
    CCritSec m_cStateLock;
};
