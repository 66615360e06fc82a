// The system device enumerator: the registrations of a category as monikers.
#pragma once

#include <tsdshow/monikers.h>

#include "com_object.h"

namespace tsds {

// Thread-safe (stateless).
class DeviceEnumerator final : public ICreateDevEnum, private RefCounted {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    TSDS_REFCOUNT_METHODS
    // Monikers in instance-name order, taken when called. CDEF_MERIT_ABOVE_DO_NOT_USE leaves out
    // registrations whose merit is MERIT_DO_NOT_USE or less; the other flags change nothing.
    HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass,
                                                    IEnumMoniker** ppEnumMoniker,
                                                    DWORD dwFlags) override;

  private:
    DeviceEnumerator() = default;
    ~DeviceEnumerator() override = default;
};

}  // namespace tsds
