// The hexadecimal form of an HRESULT as the tools print it ("0x80070070").
#pragma once

#include <tscom/types.h>

#include <string>

std::string HResultHex(HRESULT hr);
