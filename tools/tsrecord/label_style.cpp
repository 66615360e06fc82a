// The recorder's label: its look from the command line or a config file, and its text with
// strftime tokens.
#include "label_style.h"

#include <tscom/strings.h>
#include <tsgdiplus/flat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <vector>

namespace {

// The length check comes first, so the value fits in 32 bits. The end check refuses input that
// only starts with hex digits, such as "12345G".
bool ParseHex(std::string_view digits, uint32_t* value) {
    if (digits.size() != 6 && digits.size() != 8) return false;
    const auto [end, ec] =
        std::from_chars(digits.data(), digits.data() + digits.size(), *value, 16);
    return ec == std::errc() && end == digits.data() + digits.size();
}

}  // namespace

bool ParseColor(std::string_view text, DWORD* argb) {
    if (!argb) return false;
    // -1 stands for no "@A" given, so that "@0" still counts as an opacity.
    double opacity = -1;
    if (const size_t at = text.find('@'); at != std::string_view::npos) {
        const std::string_view alpha = text.substr(at + 1);
        const auto [end, ec] = std::from_chars(alpha.data(), alpha.data() + alpha.size(), opacity);
        if (ec != std::errc() || end != alpha.data() + alpha.size() || opacity < 0 || opacity > 1)
            return false;
        text = text.substr(0, at);
    }
    struct Named {
        std::string_view name;
        DWORD argb;
    };
    static constexpr Named kNames[] = {
        {"white", 0xFFFFFFFF}, {"black", 0xFF000000},   {"red", 0xFFFF0000},
        {"green", 0xFF00FF00}, {"blue", 0xFF0000FF},    {"yellow", 0xFFFFFF00},
        {"cyan", 0xFF00FFFF},  {"magenta", 0xFFFF00FF}, {"gray", 0xFF808080},
        {"grey", 0xFF808080},  {"orange", 0xFFFFA500},  {"transparent", 0x00000000}};
    DWORD value = 0;
    bool found = false;
    // Names match exactly, in lower case; "Red" is refused.
    for (const Named& n : kNames)
        if (text == n.name) {
            value = n.argb;
            found = true;
        }
    if (!found) {
        std::string_view digits;
        if (text.starts_with("#"))
            digits = text.substr(1);
        else if (text.starts_with("0x") || text.starts_with("0X"))
            digits = text.substr(2);
        else
            return false;
        uint32_t rgba = 0;
        if (!ParseHex(digits, &rgba)) return false;
        // Moves the alpha from last to first: 0x11223380 becomes 0x00112233 | 0x80000000 =
        // 0x80112233. Six digits carry no alpha and become opaque.
        value = digits.size() == 6 ? 0xFF000000u | rgba : (rgba >> 8) | (rgba << 24);
    }
    if (opacity >= 0) value = (value & 0x00FFFFFFu) | DWORD(std::lround(opacity * 255)) << 24;
    *argb = value;
    return true;
}

// Works on a copy, for 1080 rows with scale 4.5: font size 54, position (45, 45). Call it on the
// style as configured, not on an earlier result, whose font size would count as given and no
// longer scale.
LabelStyle LabelStyle::ForHeight(LONG frameHeight) const {
    LabelStyle style = *this;
    const double scale = frameHeight > 0 ? frameHeight / 240.0 : 1.0;
    // At least 1, since a tiny frame would round to 0, which means "not given".
    if (fontSize <= 0) style.fontSize = std::max(1L, long(std::lround(12 * scale)));
    if (!positionGiven) style.x = style.y = LONG(std::lround(10 * scale));
    return style;
}

bool ParsePosition(std::string_view text, LONG* x, LONG* y) {
    const size_t comma = text.find(',');
    if (!x || !y || comma == std::string_view::npos) return false;
    // The whole part must be a number: from_chars skips no spaces, so "10, 20" is refused.
    auto number = [](std::string_view s, LONG* out) {
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
        return ec == std::errc() && end == s.data() + s.size() && !s.empty() && *out >= -10000 &&
               *out <= 10000;
    };
    // Parsed into locals, so x and y stay untouched unless both numbers are good.
    LONG px = 0, py = 0;
    if (!number(text.substr(0, comma), &px) || !number(text.substr(comma + 1), &py)) return false;
    *x = px;
    *y = py;
    return true;
}

bool HasTimeTokens(std::string_view pattern) {
    // Stops one short of the end, so a lone trailing '%' is no token.
    for (size_t i = 0; i + 1 < pattern.size(); ++i)
        if (pattern[i] == '%') {
            if (pattern[i + 1] != '%') return true;
            // Skips the second '%' of a pair; otherwise the "%H" in "%%H" would pass for a token.
            ++i;
        }
    return false;
}

std::string FormatTime(const std::string& pattern, std::time_t t) {
    // "100%%" has no token but still needs strftime to become "100%".
    if (!HasTimeTokens(pattern) && pattern.find('%') == std::string::npos) return pattern;
    std::tm local{};
    if (!localtime_r(&t, &local)) return pattern;
    // strftime gives 0 both for an empty result and for a short buffer; a leading space tells
    // them apart, and the buffer grows until the result fits.
    const std::string format = " " + pattern;
    // A text that does not fit in 64 KiB falls through to the unformatted pattern.
    for (size_t size = 64 + pattern.size() * 4; size <= 65536; size *= 4) {
        std::vector<char> out(size);
        const size_t n = std::strftime(out.data(), out.size(), format.c_str(), &local);
        if (n > 0) return std::string(out.data() + 1, n - 1);
    }
    return pattern;
}

bool FontFamilyInstalled(const std::string& family) {
    using namespace Gdiplus;
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    // A failed start of GDI+ counts as the font not being installed.
    if (GdiplusStartup(&token, &input, nullptr) != Ok) return false;
    GpFontFamily* found = nullptr;
    const bool installed =
        GdipCreateFontFamilyFromName(TsUtf8ToUtf16(family).c_str(), nullptr, &found) == Ok;
    // The family must go before GdiplusShutdown, which ends the session it belongs to.
    if (found) GdipDeleteFontFamily(found);
    GdiplusShutdown(token);
    return installed;
}
