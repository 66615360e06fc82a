// Control interface of the frame dropper filter, and the filter's class identifier.
#pragma once

#ifdef _WIN32
// The interface and identifiers as widl makes them from tessaro/tessaro.idl.
#include <tessaro/tessaro_interfaces.h>
#else
#include <tscom/unknown.h>

DEFINE_GUID(IID_IFrameDropper, 0x93D4F03F, 0xB43D, 0x4238, 0x9E, 0x11, 0x73, 0x33, 0x07, 0x68, 0xBE,
            0xC5);
// "Tessaro Time Dropper Filter".
DEFINE_GUID(CLSID_TsDropper, 0x84DF1C86, 0x0E31, 0x4898, 0x8F, 0x1A, 0xF2, 0xF6, 0x46, 0x6C, 0xA1,
            0xD5);

struct IFrameDropper : public IUnknown {
    // One frame of every n passes; n of 1 or below lets every frame pass.
    virtual HRESULT STDMETHODCALLTYPE SetFrameInterval(LONG n) = 0;

  protected:
    ~IFrameDropper() = default;
};
#endif  // _WIN32
