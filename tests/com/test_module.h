// Identifiers of the small COM server module the COM runtime tests load.
#pragma once

#include <tscom/unknown.h>

DEFINE_GUID(CLSID_TsTestObject, 0x5A1C0DE1, 0x7E57, 0x4C0D, 0x9A, 0x11, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x01);
DEFINE_GUID(IID_ITestCounter, 0x5A1C0DE1, 0x7E57, 0x4C0D, 0x9A, 0x11, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x02);

struct ITestCounter : public IUnknown {
    virtual LONG STDMETHODCALLTYPE Increment() = 0;
    virtual LONG STDMETHODCALLTYPE LiveObjects() = 0;

  protected:
    ~ITestCounter() = default;
};
