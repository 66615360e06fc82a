// The binary form in which the filter mapper stores a REGFILTER2 (the FilterData value), and
// its decoded shape.
#pragma once

#include <tsdshow/registration.h>

#include <vector>

namespace tsds {

struct StoredPinType {
    GUID major;  // GUID_NULL for a null pointer in the registration
    GUID minor;
};

struct StoredPin {
    DWORD flags;  // REG_PINFLAG_B_*
    UINT instances;
    std::vector<StoredPinType> types;
    std::vector<REGPINMEDIUM> mediums;
    GUID category;  // GUID_NULL when the pin names none
};

struct StoredFilter {
    DWORD merit = 0;
    std::vector<StoredPin> pins;
};

// Version 1 pins become version 2 pins (flags from the BOOLs, no mediums, no category; pin
// names are not kept). E_INVALIDARG for another version or inconsistent counts and pointers.
HRESULT EncodeFilterData(const REGFILTER2& rf2, std::vector<BYTE>* data);
// False for anything that is not a complete encoding (the registry is outside input).
bool DecodeFilterData(const std::vector<BYTE>& data, StoredFilter* filter);

}  // namespace tsds
