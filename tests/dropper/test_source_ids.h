// Identifiers of the counter source module the dropper suite registers next to the dropper.
#pragma once

#include <tscom/guid.h>

DEFINE_GUID(CLSID_TsTestCounterSource, 0x5E0C2B7A, 0x91D4, 0x4F4B, 0xA3, 0x6E, 0x2C, 0x11, 0x7D,
            0x40, 0x90, 0x21);
