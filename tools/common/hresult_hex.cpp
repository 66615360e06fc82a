// The hexadecimal form of an HRESULT as the tools print it.
#include "hresult_hex.h"

#include <cstdio>

std::string HResultHex(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(hr));
    return text;
}
