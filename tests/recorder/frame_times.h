// A video file's frames as ffprobe and ffmpeg decode them: their times, pixels, and tscam's
// frame numbers read off its test pattern.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tstest {

// In seconds, in presentation order; empty when ffprobe found no video.
std::vector<double> FrameTimes(const std::string& file);

// Every decoded frame of a 320x240 file, RGB24 top row first, one after another.
std::string Frames(const std::string& file);
constexpr size_t kFrameBytes = 320 * 240 * 3;
// The pixel (R, G, B) at x, y of a frame of Frames.
const uint8_t* PixelOf(const std::string& frames, size_t frame, int x, int y);
// tscam's frame number modulo 80, read off its colour bars (row 70).
int BarFrame(const std::string& frames, size_t frame);

}  // namespace tstest
