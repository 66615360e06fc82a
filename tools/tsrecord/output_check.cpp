// OutputCheck: whether tsrecord may write its output file.
#include "output_check.h"

#include <sys/stat.h>
#include <tscom/strings.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "output_file.h"

namespace {

// Judges an output path by its container and by the state of the file system, without creating or
// opening the file. CheckOutput goes from the container to the path's length, the folder and the
// file itself and returns the first obstacle, so the user is asked about overwriting only after
// the earlier checks have passed. CheckOutput, FrameTimeUnit and CanStartLate each look the
// container up from the path through FFmpeg, and nothing is kept between calls.
bool AskToOverwrite(const std::string& path) {
    std::fprintf(stderr, "File '%s' already exists. Overwrite? [y/N] ", path.c_str());
    std::fflush(stderr);
    std::string answer;
    // End of input counts as a no, and so does an empty line, which makes N the default.
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

std::string CheckOutput(const std::string& path, Overwrite overwrite) {
    // The container comes from the extension, as the encoder picks it; H.264 must fit in it.
    // MPEG-TS holds H.264 but has no table of codecs to say so.
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    if (!format || (format->flags & AVFMT_NOFILE) ||
        (avformat_query_codec(format, AV_CODEC_ID_H264, FF_COMPLIANCE_NORMAL) != 1 &&
         std::strcmp(format->name, "mpegts") != 0)) {
        const std::string ext = std::filesystem::path(path).extension().string();
        return "unsupported file extension '" + ext + "' (use .mp4, .mkv, .mov, .avi or .ts)";
    }
    if (const size_t units = TsUtf8ToUtf16(path).size(); units > kMaxOutputPath)
        return "the path is " + std::to_string(units) +
               " characters long; the encoder takes at "
               "most " +
               std::to_string(kMaxOutputPath) + " (use a shorter or a relative path)";
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0) return "the folder " + folder.string() + " does not exist";
    if (!S_ISDIR(st.st_mode)) return folder.string() + " is not a folder";
    // lstat: a link at the path (placed by someone who can write the folder, perhaps to a file
    // of ours) is never written through, and only a regular file of our own is replaced.
    if (lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return "it is a folder";
        if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) return tstool::OutputPathProblem(path);
        if (overwrite == Overwrite::kNever) return "already exists (not overwritten: -n)";
        if (overwrite == Overwrite::kAsk &&
            !(isatty(STDIN_FILENO) && isatty(STDERR_FILENO) && AskToOverwrite(path)))
            return "already exists (use -y to overwrite)";
        if (std::string problem = tstool::OutputPathProblem(path); !problem.empty()) return problem;
        if (access(path.c_str(), W_OK) != 0)
            return std::string("not writable: ") + std::strerror(errno);
    } else if (access(folder.c_str(), W_OK | X_OK) != 0) {
        return "the folder " + folder.string() + " is not writable: " + std::strerror(errno);
    }
    return {};
}

int64_t FrameTimeUnit(const std::string& path) {
    constexpr int64_t kMillisecond = 10000;
    // 400000 units, which is 40 ms a frame.
    constexpr int64_t kEncoderFrame = 10000000 / 25;
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    if (format && std::strcmp(format->name, "avi") == 0) return kEncoderFrame;
    return kMillisecond;
}

bool CanStartLate(const std::string& path) {
    const AVOutputFormat* format = av_guess_format(nullptr, path.c_str(), nullptr);
    // An unrecognised container counts as able to start late, just as FrameTimeUnit gives it the
    // millisecond unit.
    return !format || std::strcmp(format->name, "avi") != 0;
}
