// Test helpers: ffprobe and ffmpeg as outside referees of written files, and temporary folders.
#include "media_probe.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace tstest {

// Runs outside programs over pipes and turns what ffprobe and ffmpeg print into values the tests
// can compare. RunProgram is the base: it forks, feeds standard input and gathers both outputs in
// one poll loop; if a pipe cannot be made, it returns the default exit code of -1. ProbeFile calls
// it for the stream's fields and again for the packets, then sorts these by presentation time, the
// order Span and BitRate rely on. DecodeFile cuts ffmpeg's raw output into frames, which Mean then
// averages.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
    ProgramResult result;
    int in[2], out[2], err[2];
    // Close-on-exec keeps the pipe ends out of the program: a copy of in[1] there would hold its
    // own standard input open, and it would not see end of file. The dup2 copies on 0, 1 and 2 do
    // not inherit the flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) return result;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached when execvp fails; 127 is the shell's code for a command not found. _exit skips
        // the exit handlers and stdio buffers copied from the parent.
        _exit(127);
    }
    // The parent must drop the child's ends: while it held out[1] or err[1] itself, the reads
    // below would not reach end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Process-wide and left in force: a program that exits before reading its input then makes
    // write fail instead of killing the test.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (input.empty()) close(in[1]);
    bool inOpen = !input.empty();
    bool outOpen = true, errOpen = true;
    char buf[65536];
    // Both outputs are watched together, so a program that fills one pipe is not left waiting
    // while the parent reads the other.
    while (outOpen || errOpen) {
        pollfd fds[3];
        int n = 0;
        int outIdx = -1, errIdx = -1, inIdx = -1;
        if (outOpen) fds[outIdx = n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[errIdx = n++] = {err[0], POLLIN, 0};
        if (inOpen) fds[inIdx = n++] = {in[1], POLLOUT, 0};
        if (poll(fds, n, -1) < 0) break;
        // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and the read
        // returning 0 is what ends this side.
        if (outIdx >= 0 && fds[outIdx].revents) {
            ssize_t r = read(out[0], buf, sizeof buf);
            if (r > 0)
                result.out.append(buf, size_t(r));
            else
                outOpen = false;
        }
        if (errIdx >= 0 && fds[errIdx].revents) {
            ssize_t r = read(err[0], buf, sizeof buf);
            if (r > 0)
                result.err.append(buf, size_t(r));
            else
                errOpen = false;
        }
        if (inIdx >= 0 && fds[inIdx].revents) {
            ssize_t w = (fds[inIdx].revents & POLLOUT)
                            ? write(in[1], input.data() + written,
                                    std::min<size_t>(input.size() - written, 65536))
                            : -1;
            if (w > 0) written += size_t(w);
            if (w <= 0 || written == input.size()) {
                close(in[1]);
                inOpen = false;
            }
        }
    }
    if (inOpen) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A program killed by a signal has no exit status and reports -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

double Probe::BitRate() const {
    double span = Span();
    if (span <= 0) return 0;
    int64_t bytes = 0;
    for (const auto& p : packets) bytes += p.size;
    return double(bytes) * 8 / span;
}

int64_t Probe::TimeBaseDen() const {
    auto it = stream.find("time_base");
    if (it == stream.end()) return 0;
    auto slash = it->second.find('/');
    // "1/10000000" gives 10000000; 0 stands for unknown, and Span then returns 0.
    return slash == std::string::npos ? 0 : std::stoll(it->second.substr(slash + 1));
}

double Probe::Span() const {
    if (packets.empty() || TimeBaseDen() == 0) return 0;
    // ffprobe often cannot tell a fragment's last duration; the frame interval before it serves.
    const Packet& last = packets.back();
    int64_t lastDuration = last.duration;
    if (lastDuration <= 0 && packets.size() > 1)
        lastDuration = last.pts - packets[packets.size() - 2].pts;
    // 250 packets of 400000 units from 0: (99600000 + 400000 - 0) / 10000000 = 10.0 seconds.
    return double(last.pts + lastDuration - packets.front().pts) / double(TimeBaseDen());
}

Probe ProbeFile(const std::string& path) {
    Probe probe;
    ProgramResult r =
        RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "stream=codec_name,width,height,pix_fmt,time_base,profile,"
                    "field_order,sample_aspect_ratio,duration_ts:format=format_name",
                    "-of", "default=nw=1", "file:" + path});
    probe.errors = r.err;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (key == "format_name")
            probe.formatName = value;
        else
            probe.stream[key] = value;
    }
    if (r.exitCode != 0) return probe;
    r = RunProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "packet=pts,dts,duration,size,flags", "-of", "csv=p=0", "file:" + path});
    probe.errors += r.err;
    std::istringstream rows(r.out);
    for (std::string row; std::getline(rows, row);) {
        // pts,dts,duration,size,flags ("N/A" for a missing number)
        std::vector<std::string> cells;
        std::istringstream cs(row);
        for (std::string c; std::getline(cs, c, ',');) cells.push_back(c);
        if (cells.size() < 5) continue;
        // A missing duration thus becomes 0, which sends Span to its fallback.
        auto num = [](const std::string& s) { return s == "N/A" ? 0 : std::stoll(s); };
        // The count before the push is the row's place in the file; it keeps decode order
        // recoverable after the sort below.
        probe.packets.push_back({num(cells[0]), num(cells[1]), probe.packets.size(), num(cells[2]),
                                 num(cells[3]), cells[4].find('K') != std::string::npos});
    }
    std::stable_sort(probe.packets.begin(), probe.packets.end(),
                     [](const Packet& a, const Packet& b) { return a.pts < b.pts; });
    probe.ok = r.exitCode == 0 && probe.errors.empty();
    return probe;
}

double DecodedVideo::Mean(size_t f, int c, int y0, int y1) const {
    double sum = 0;
    const auto& px = frames.at(f);
    for (int y = y0; y < y1; ++y)
        for (int x = 0; x < width; ++x) sum += px[(size_t(y) * width + x) * 3 + c];
    return sum / (double(y1 - y0) * width);
}

DecodedVideo DecodeFile(const std::string& path, int width, int height) {
    DecodedVideo video;
    video.width = width;
    video.height = height;
    // Every decoded frame once, whatever its time (no frame-rate conversion, no time checks).
    ProgramResult r = RunProgram({"ffmpeg", "-v", "error", "-i", "file:" + path, "-fps_mode",
                                  "passthrough", "-enc_time_base", "-1", "-f", "image2pipe", "-c:v",
                                  "rawvideo", "-pix_fmt", "bgr24", "-"});
    video.errors = r.err;
    size_t frameBytes = size_t(width) * height * 3;
    for (size_t at = 0; at + frameBytes <= r.out.size(); at += frameBytes) {
        video.frames.emplace_back(r.out.begin() + at, r.out.begin() + at + frameBytes);
    }
    // Bytes left over from a partial frame fail the check; no output at all divides evenly, so
    // callers compare the frame count as well.
    video.ok = r.exitCode == 0 && r.err.empty() && r.out.size() % frameBytes == 0;
    return video;
}

bool FileExists(const std::string& path) {
    struct stat st;
    // lstat does not follow links, so a dangling symbolic link still counts as existing.
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace tstest
