// Media Foundation result codes with their documented Windows values.
#pragma once

#ifdef _WIN32
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <tscom/com.h>
#else  // _WIN32

#include "tscom/hresult.h"

// Supplies the layer's Media Foundation failure codes on platforms other than Windows, where the
// system headers included above define them instead. Each value has its top bit set, so as an
// HRESULT it is negative and FAILED holds for it.
#define MF_E_PLATFORM_NOT_INITIALIZED TS_HR(0xC00D36B0)
#define MF_E_BUFFERTOOSMALL TS_HR(0xC00D36B1)
#define MF_E_INVALIDREQUEST TS_HR(0xC00D36B2)
#define MF_E_INVALIDSTREAMNUMBER TS_HR(0xC00D36B3)
#define MF_E_INVALIDMEDIATYPE TS_HR(0xC00D36B4)
#define MF_E_INVALIDTYPE TS_HR(0xC00D36BD)
#define MF_E_INVALID_TIMESTAMP TS_HR(0xC00D36C0)
#define MF_E_UNSUPPORTED_BYTESTREAM_TYPE TS_HR(0xC00D36C4)
#define MF_E_NO_SAMPLE_TIMESTAMP TS_HR(0xC00D36C8)
#define MF_E_NO_SAMPLE_DURATION TS_HR(0xC00D36C9)
#define MF_E_BAD_STARTUP_VERSION TS_HR(0xC00D36E3)
#define MF_E_ATTRIBUTENOTFOUND TS_HR(0xC00D36E6)

#endif  // _WIN32
