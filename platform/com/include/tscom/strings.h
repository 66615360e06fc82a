// UTF-16 string helpers and UTF-8 conversion at the edges (file names, libraries, terminal).
#pragma once

#ifdef _WIN32
#include <string>
#include <string_view>

#include "tscom/types.h"
// After the C++ library, which it would otherwise mark deprecated in parts.
#include <strsafe.h>

typedef std::wstring TsWString;
typedef std::wstring_view TsWStringView;

// Invalid sequences become U+FFFD.
inline std::string TsUtf16ToUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr,
                            nullptr);
    return out;
}
inline std::string TsUtf16ToUtf8(const WCHAR* text) {  // null gives ""
    return text ? TsUtf16ToUtf8(std::wstring_view(text)) : std::string();
}
inline std::wstring TsUtf8ToUtf16(std::string_view text) {
    if (text.empty()) return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(size_t(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}
#else  // _WIN32

#include <string>
#include <string_view>

#include "tscom/hresult.h"
#include "tscom/types.h"

// Strings of WCHAR: UTF-16 on both platforms.
typedef std::u16string TsWString;
typedef std::u16string_view TsWStringView;

// Invalid sequences become U+FFFD.
std::string TsUtf16ToUtf8(std::u16string_view text);
std::string TsUtf16ToUtf8(const WCHAR* text);  // null gives ""
std::u16string TsUtf8ToUtf16(std::string_view text);

int lstrlenW(LPCWSTR s);  // null gives 0
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);  // ASCII case folding
// Copies at most iMaxLength - 1 units and always terminates (iMaxLength > 0).
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int iMaxLength);

#define STRSAFE_E_INSUFFICIENT_BUFFER TS_HR(0x8007007A)
#define STRSAFE_E_INVALID_PARAMETER TS_HR(0x80070057)
// Copies src into dst of cchDest units. When it does not fit, dst holds the truncated text,
// terminated, and the result is STRSAFE_E_INSUFFICIENT_BUFFER.
HRESULT StringCchCopyW(LPWSTR dst, size_t cchDest, LPCWSTR src);
HRESULT StringCchLengthW(LPCWSTR psz, size_t cchMax, size_t* pcchLength);
HRESULT StringCchCopyA(LPSTR dst, size_t cchDest, LPCSTR src);

#endif  // _WIN32
