// A video file's frames as ffprobe and ffmpeg decode them.
#include "frame_times.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "child_process.h"

namespace tstest {

std::vector<double> FrameTimes(const std::string& file) {
    std::string out;
    RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                "frame=pts_time", "-of", "csv=p=0", "file:" + file},
               20000, &out);
    std::vector<double> times;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        if (!line.empty()) times.push_back(std::atof(line.c_str()));
    return times;
}

// Every decoded frame of file, RGB24 top row first, one after another, each once: without
// -fps_mode passthrough ffmpeg makes the raw output constant-rate and repeats a frame across a
// gap in the time stamps, so a recording of a camera that jittered would count extra frames.
std::string Frames(const std::string& file) {
    std::string out;
    RunProgram({"ffmpeg", "-v", "error", "-i", "file:" + file, "-fps_mode", "passthrough", "-f",
                "rawvideo", "-pix_fmt", "rgb24", "-"},
               30000, &out);
    return out;
}

const uint8_t* PixelOf(const std::string& frames, size_t frame, int x, int y) {
    return reinterpret_cast<const uint8_t*>(frames.data()) + frame * kFrameBytes +
           (size_t(y) * 320 + size_t(x)) * 3;
}

// tscam's frame number modulo 80, read off the colour bars, which move 4 pixels a frame over a
// period of 320: the shift whose expected bar row is nearest the decoded one (row 70).
int BarFrame(const std::string& frames, size_t frame) {
    static constexpr uint8_t kBars[8][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235},
                                            {16, 235, 16},   {235, 16, 235}, {235, 16, 16},
                                            {16, 16, 235},   {16, 16, 16}};
    int best = -1;
    long bestError = 0;
    for (int n = 0; n < 80; ++n) {
        long error = 0;
        for (int x = 0; x < 320; ++x) {
            const uint8_t* want = kBars[((x + 4 * n) / 40) % 8];
            const uint8_t* got = PixelOf(frames, frame, x, 70);
            for (int c = 0; c < 3; ++c) error += std::labs(long(got[c]) - want[c]);
        }
        if (best < 0 || error < bestError) best = n, bestError = error;
    }
    return best;
}

}  // namespace tstest
