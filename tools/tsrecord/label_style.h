// The recorder's label: its look from the command line or a config file (position, colours,
// font), and its text with strftime tokens, rendered for a given second.
#pragma once

#include <tscom/types.h>

#include <ctime>
#include <string>
#include <string_view>

struct LabelStyle {
    std::string text = "Tessaro";  // may carry strftime tokens; empty: no label
    LONG x = 10, y = 10;           // top-left corner of the box, pixels from the picture's top-left
    DWORD color = 0xFFFFFFFF;      // GDI+ ARGB
    DWORD background = 0xFF000000;
    std::string font = "Arial";
    LONG fontSize = 0;           // points; 0: 12 at 240 rows, scaled with the frame's height
    bool positionGiven = false;  // else (x, y) is (10, 10) at 240 rows, scaled likewise
    bool operator==(const LabelStyle&) const = default;

    // The style for frames of the given height: a size and a position not given are those of
    // a 320 x 240 frame scaled with the height, so the label looks the same at any size.
    LabelStyle ForHeight(LONG frameHeight) const;
};

// A colour as people write it for ffmpeg and CSS: a name (white, black, red, green, blue,
// yellow, cyan, magenta, gray, orange, transparent), "#RRGGBB", "#RRGGBBAA", "0xRRGGBB" or
// "0xRRGGBBAA" (alpha last), each optionally followed by "@A" with an opacity from 0 to 1.
// Gives GDI+ ARGB; false for anything else.
bool ParseColor(std::string_view text, DWORD* argb);
// "X,Y": two integers from -10000 to 10000.
bool ParsePosition(std::string_view text, LONG* x, LONG* y);

// Whether pattern holds a strftime conversion (a '%' not followed by another '%').
bool HasTimeTokens(std::string_view pattern);
// pattern formatted with strftime for t in local time ("%%" gives '%'); a pattern without
// tokens comes back unchanged.
std::string FormatTime(const std::string& pattern, std::time_t t);

// Whether the system fonts have family, as the overlay looks it up (fontconfig: an installed
// family or a metric-compatible one, "Arial" -> Liberation Sans). The overlay draws no label at
// all in a family it cannot find, so the recorder refuses one before it starts.
bool FontFamilyInstalled(const std::string& family);
