// Generated test pictures in RGB32 (blue, green, red, unused byte), rows top-down.
#pragma once

#include <cstdint>
#include <vector>

namespace tstest {

// A textured picture that moves from frame to frame (a scrolling noise texture, a gradient and
// a bright square crossing it), so an encoder has real work and real motion.
std::vector<uint8_t> MovingPattern(int frame, int width = 320, int height = 240);

// Four horizontal bands, top to bottom: red, green, white, blue.
std::vector<uint8_t> BandsPattern(int width = 320, int height = 240);

// The same picture with its rows in reverse order.
std::vector<uint8_t> FlipRows(const std::vector<uint8_t>& picture, int width = 320);

}  // namespace tstest
