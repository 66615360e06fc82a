// UTF-16 string helpers and UTF-8 conversion.
#include "tscom/strings.h"

#include <cstring>

// Converts text between UTF-16 and UTF-8, and compares, measures and copies zero-terminated
// strings. Both converters replace malformed input with U+FFFD instead of failing, so such input
// does not survive a round trip. The pointer overload turns null into an empty string and passes
// other text to this view overload. The copy routines write into the caller's buffer and always
// terminate it when it has room for at least one unit.
std::string TsUtf16ToUtf8(std::u16string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200
                // = 0x1F600.
                c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(s[i + 1]) - 0xDC00);
                ++i;
            } else {
                // Only the unpaired unit is replaced; the one after it is decoded on its own in
                // the next pass.
                c = 0xFFFD;
            }
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string TsUtf16ToUtf8(const WCHAR* text) {
    if (!text) return std::string();
    return TsUtf16ToUtf8(std::u16string_view(text));
}

std::u16string TsUtf8ToUtf16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        char32_t c;
        int extra;
        if (b < 0x80) {
            c = b;
            extra = 0;
        } else if ((b & 0xE0) == 0xC0) {
            c = b & 0x1F;
            extra = 1;
        } else if ((b & 0xF0) == 0xE0) {
            c = b & 0x0F;
            extra = 2;
        } else if ((b & 0xF8) == 0xF0) {
            c = b & 0x07;
            extra = 3;
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        // Also keeps the continuation reads below within the view, since the last one is at i +
        // extra.
        if (i + size_t(extra) >= s.size()) {  // sequence cut off at the end
            out += u'\uFFFD';
            break;
        }
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            unsigned char cb = static_cast<unsigned char>(s[i + size_t(k)]);
            if ((cb & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        // Smallest code point allowed for each count of extra bytes, which rejects overlong forms:
        // C0 80 decodes to 0, below 0x80.
        static const char32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
        if (!ok || c < kMin[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            out += u'\uFFFD';
            // Steps over the lead byte alone, so a valid character right after a broken sequence
            // is kept.
            ++i;
            continue;
        }
        i += size_t(extra) + 1;
        if (c >= 0x10000) {
            // 0x1F600 becomes 0xF600, whose upper bits 0x3D and lower ten bits 0x200 give D83D
            // DE00.
            c -= 0x10000;
            out += char16_t(0xD800 + (c >> 10));
            out += char16_t(0xDC00 + (c & 0x3FF));
        } else {
            out += char16_t(c);
        }
    }
    return out;
}

int lstrlenW(LPCWSTR s) {
    if (!s) return 0;
    int n = 0;
    while (s[n]) ++n;
    return n;
}

int lstrcmpW(LPCWSTR a, LPCWSTR b) {
    if (!a) a = u"";
    if (!b) b = u"";
    while (*a && *a == *b) ++a, ++b;
    // Orders by code unit value, without locale rules; null was made equal to an empty string.
    return *a < *b ? -1 : (*a > *b ? 1 : 0);
}

int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
    if (!a) a = u"";
    if (!b) b = u"";
    // Folds ASCII letters only, so accented letters still differ by case.
    auto fold = [](WCHAR c) { return (c >= 'A' && c <= 'Z') ? WCHAR(c + 32) : c; };
    while (*a && fold(*a) == fold(*b)) ++a, ++b;
    WCHAR x = fold(*a), y = fold(*b);
    return x < y ? -1 : (x > y ? 1 : 0);
}

// iMaxLength includes the terminator: 4 copies at most three units. Truncation is not reported.
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int iMaxLength) {
    if (!dst || iMaxLength <= 0) return dst;
    int i = 0;
    if (src) {
        for (; i < iMaxLength - 1 && src[i]; ++i) dst[i] = src[i];
    }
    dst[i] = 0;
    return dst;
}

HRESULT StringCchCopyW(LPWSTR dst, size_t cchDest, LPCWSTR src) {
    if (!dst || cchDest == 0) return STRSAFE_E_INVALID_PARAMETER;
    if (!src) src = u"";
    size_t i = 0;
    for (; i < cchDest - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    // A unit left in src means the room ran out: with cchDest 4, "abc" fits, while "abcd" leaves
    // "abc" and returns the error.
    return src[i] ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

HRESULT StringCchCopyA(LPSTR dst, size_t cchDest, LPCSTR src) {
    if (!dst || cchDest == 0) return STRSAFE_E_INVALID_PARAMETER;
    if (!src) src = "";
    size_t i = 0;
    for (; i < cchDest - 1 && src[i]; ++i) dst[i] = src[i];
    dst[i] = 0;
    return src[i] ? STRSAFE_E_INSUFFICIENT_BUFFER : S_OK;
}

// The terminator must lie within cchMax units: "abc" fails with 3 and yields 3 with 4.
HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* pcchLength) {
    if (!psz) return STRSAFE_E_INVALID_PARAMETER;
    size_t n = 0;
    while (n < cchMax && psz[n]) ++n;
    if (n == cchMax) {
        if (pcchLength) *pcchLength = 0;
        return STRSAFE_E_INVALID_PARAMETER;
    }
    if (pcchLength) *pcchLength = n;
    return S_OK;
}
