// The system device enumerator: the registrations of a category as monikers.
#pragma once

#include <tscom/com_object.h>
#include <tsdshow/monikers.h>

namespace tsds {

// Thread-safe (stateless).
class DeviceEnumerator final
    : public tscom::ComObject<tscom::Implements<ICreateDevEnum, IID_ICreateDevEnum>> {
  public:
    static HRESULT Create(IUnknown* outer, REFIID riid, void** ppv);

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
