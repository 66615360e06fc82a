// IMFMediaType: an attribute store describing a stream format.
#pragma once

#ifdef _WIN32
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <tscom/com.h>
#else  // _WIN32

#include "tsmf/attributes.h"

DEFINE_GUID(IID_IMFMediaType, 0x44ae0fa8, 0xea31, 0x4109, 0x8d, 0x2e, 0x4c, 0xae, 0x49, 0x97, 0xc5,
            0x55);

struct IMFMediaType : public IMFAttributes {
    // The MF_MT_MAJOR_TYPE attribute; MF_E_ATTRIBUTENOTFOUND when it is not set.
    virtual HRESULT STDMETHODCALLTYPE GetMajorType(GUID* pguidMajorType) = 0;

  protected:
    ~IMFMediaType() = default;
};

#endif  // _WIN32
