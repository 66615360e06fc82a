// The presentation times of a video file's frames, as ffprobe decodes them.
#pragma once

#include <string>
#include <vector>

namespace tstest {

// In seconds, in presentation order; empty when ffprobe found no video.
std::vector<double> FrameTimes(const std::string& file);

}  // namespace tstest
