// The presentation times of a video file's frames, as ffprobe decodes them.
#include "frame_times.h"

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

}  // namespace tstest
