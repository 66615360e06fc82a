// GUID text conversion.
#include "tscom/guid.h"

#include <cstdio>

#include "tscom/hresult.h"

namespace {

// Converts GUIDs between their braced text form and the GUID structure. Both text widths go
// through the one Parse template, which checks length and punctuation first and then collects the
// hex fields through ReadHex and HexValue, where -1 marks a character that is no hex digit.
// TsGuidToString does all the formatting, and the wide variants only widen its result.
int HexValue(char32_t c) {
    if (c >= '0' && c <= '9') return int(c - '0');
    if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
    return -1;
}

// Reads `digits` hex digits at text[pos]; false if any is not a hex digit.
template <typename Char>
bool ReadHex(const Char* text, int pos, int digits, uint32_t* out) {
    // Each digit shifts the earlier ones up by four bits: "1A" gives 1, then 16 + 10 = 26. Eight
    // digits fill the 32 bits exactly.
    uint32_t v = 0;
    for (int i = 0; i < digits; ++i) {
        int h = HexValue(char32_t(text[pos + i]));
        if (h < 0) return false;
        v = (v << 4) | uint32_t(h);
    }
    *out = v;
    return true;
}

template <typename Char>
bool Parse(const Char* text, GUID* out) {
    if (!text || !out) return false;
    // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} is 38 characters.
    for (int i = 0; i < 38; ++i) {
        // Stopping at the first terminator keeps a short string from being read past its end.
        if (text[i] == 0) return false;
    }
    if (text[38] != 0) return false;
    if (text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' || text[19] != '-' ||
        text[24] != '-')
        return false;
    // Filled locally, so a bad digit halfway leaves *out untouched.
    GUID g{};
    uint32_t v = 0;
    if (!ReadHex(text, 1, 8, &v)) return false;
    g.Data1 = v;
    if (!ReadHex(text, 10, 4, &v)) return false;
    g.Data2 = WORD(v);
    if (!ReadHex(text, 15, 4, &v)) return false;
    g.Data3 = WORD(v);
    // The step from 22 to 25 skips the dash at 24.
    static const int kBytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!ReadHex(text, kBytePos[i], 2, &v)) return false;
        g.Data4[i] = BYTE(v);
    }
    *out = g;
    return true;
}

}  // namespace

bool TsGuidFromString(const char* text, GUID* out) {
    return Parse(text, out);
}
bool TsGuidFromString(const WCHAR* text, GUID* out) {
    return Parse(text, out);
}

std::string TsGuidToString(REFGUID g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(g.Data1), unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1],
                  g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

std::u16string TsGuidToWString(REFGUID g) {
    std::string s = TsGuidToString(g);
    return std::u16string(s.begin(), s.end());
}

int StringFromGUID2(REFGUID guid, LPOLESTR lpsz, int cchMax) {
    // 39 is the 38 characters plus the terminator, which the returned count includes.
    if (!lpsz || cchMax < 39) return 0;
    std::string s = TsGuidToString(guid);
    for (size_t i = 0; i < s.size(); ++i) lpsz[i] = WCHAR(s[i]);
    lpsz[s.size()] = 0;
    return int(s.size() + 1);
}

HRESULT CLSIDFromString(LPCOLESTR lpsz, LPCLSID pclsid) {
    if (!pclsid) return E_INVALIDARG;
    // Null text is not an error: it stands for GUID_NULL.
    if (!lpsz) {
        *pclsid = GUID_NULL;
        return S_OK;
    }
    return Parse(lpsz, pclsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid) {
    if (!piid) return E_INVALIDARG;
    if (!lpsz) {
        *piid = GUID_NULL;
        return S_OK;
    }
    return Parse(lpsz, piid) ? S_OK : E_INVALIDARG;
}
