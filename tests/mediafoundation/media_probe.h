// Test helpers: ffprobe and ffmpeg as outside referees of written files, and temporary folders.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace tstest {

struct ProgramResult {
    int exitCode = -1;  // -1 when the program did not exit normally
    std::string out;    // its standard output
    std::string err;    // its standard error
};

// Runs argv[0] (looked up in PATH) without a shell, feeding it input on standard input.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input = {});

// One packet of a file's first video stream, times in the stream's time base.
struct Packet {
    int64_t pts = 0;
    int64_t dts = 0;
    size_t decodeIndex = 0;  // position in the file (decode order)
    int64_t duration = 0;
    int64_t size = 0;
    bool key = false;
};

// ffprobe's view of a file. Paths are handed to the tools with the "file:" prefix, so names
// such as "pipe:x.mp4" stay file names.
struct Probe {
    bool ok = false;  // ffprobe read the file without an error
    std::string errors;
    std::map<std::string, std::string> stream;  // codec_name, width, height, pix_fmt, time_base ...
    std::string formatName;
    std::vector<Packet> packets;  // in presentation order

    // Bits per second from the packet sizes over the span of their times.
    double BitRate() const;
    // Seconds from the first packet's time to the end of the last (taking the interval before
    // the last packet as its duration when ffprobe reports none).
    double Span() const;
    // The time base's denominator (packets' units are 1/TimeBaseDen s when its numerator is 1).
    int64_t TimeBaseDen() const;
};
Probe ProbeFile(const std::string& path);

// Decodes every frame of a file to packed 24-bit pixels (blue, green, red), top row first.
struct DecodedVideo {
    bool ok = false;
    std::string errors;
    int width = 0;
    int height = 0;
    std::vector<std::vector<uint8_t>> frames;
    // Mean of the channel c (0 blue, 1 green, 2 red) of frame f over the rows [y0, y1).
    double Mean(size_t f, int c, int y0, int y1) const;
};
DecodedVideo DecodeFile(const std::string& path, int width, int height);

bool FileExists(const std::string& path);

}  // namespace tstest
