// Side-by-side benchmark: 1,000 frames of a moving 320x240 picture through StreamingEncoder and
// through the ffmpeg command line on the same frames; speed, CPU per frame, peak memory, and
// PSNR of every output against the source (ffmpeg's psnr filter).
// Usage: ts_encoder_bench [FRAMES] [KEEP_DIR] [FPS]   (KEEP_DIR "": a temporary folder)
// FPS (25) spaces the frame times: 2.5 is what a recorder keeping one camera picture in ten
// of a 25 fps camera hands the encoder.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <tscom/strings.h>
#include <tsencoder/streaming_encoder.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 4;
double g_fps = 25;  // frames a second of sample time (third argument)

uint64_t FrameTime(int f) {
    return uint64_t(double(f) * 1e7 / g_fps);
}
std::string FpsText() {
    char text[32];
    std::snprintf(text, sizeof text, "%g", g_fps);
    return text;
}

uint8_t Noise(uint32_t x, uint32_t y) {
    uint32_t h = x * 374761393u + y * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return static_cast<uint8_t>(h >> 24);
}

// Frame f of the moving picture, top row first, blue-green-red-unused bytes: a noise texture
// scrolling two pixels right and one down per frame, gradients, and a bright square.
void MovingPicture(int f, uint8_t* px) {
    const int sq = 40, sx = (f * 5) % (kWidth - sq), sy = (f * 3) % (kHeight - sq);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            uint8_t* p = px + (size_t(y) * kWidth + x) * 4;
            uint8_t n = Noise(uint32_t(x - 2 * f + 100000) / 4, uint32_t(y - f + 100000) / 4);
            p[0] = uint8_t(n / 2 + x * 127 / kWidth);
            p[1] = uint8_t(n / 3 + y * 127 / kHeight);
            p[2] = uint8_t(((x + y + f * 4) & 255) / 2 + n / 4);
            p[3] = 255;
            if (x >= sx && x < sx + sq && y >= sy && y < sy + sq) p[0] = p[1] = p[2] = 240;
        }
    }
}

double Seconds(clockid_t clock) {
    timespec ts;
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

long StatusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    }
    return 0;
}

struct Run {
    std::string name;
    std::string file;
    double wall = 0;  // seconds, start to finished file
    double cpu = 0;   // seconds of CPU, all threads
    long peakKb = 0;  // peak resident set of the encoding process
    double psnrY = 0, psnrAvg = 0;
    double kbps = 0;
    bool ok = false;
    std::string note;
};

struct Child {
    int exitCode = -1;
    double wall = 0;
    rusage usage{};
    long peakKb = 0;
    std::string out;
    std::string err;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The child's peak resident memory, once it runs program (before its exec the child is still a
// copy of this process, whose pages do not count).
long ProcessPeakKb(pid_t pid, const std::string& program) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    bool named = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Name:", 0) == 0)
            named = line.find(program.substr(0, 15)) != std::string::npos;
        if (named && line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return 0;
}

// Runs argv without a shell, writing input to its standard input; standard output and error go
// through the given files (output dropped when outFile is empty). The child's peak memory is
// sampled from its own /proc entry while it runs: the resource usage of a forked child would
// also count the parent's pages from before the exec.
Child Spawn(const std::vector<std::string>& argv, const std::vector<uint8_t>& input,
            const std::string& errFile, const std::string& outFile = {}) {
    Child c;
    int in[2];
    if (pipe2(in, O_CLOEXEC)) return c;
    const double start = Seconds(CLOCK_MONOTONIC);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        int out = outFile.empty() ? open("/dev/null", O_WRONLY)
                                  : open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(out, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(in[0]);
    std::atomic<bool> running{true};
    std::atomic<long> peakKb{0};
    std::thread sampler([&] {
        while (running) {
            long kb = ProcessPeakKb(pid, argv[0]);
            if (kb > peakKb) peakKb = kb;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    for (size_t at = 0; at < input.size();) {
        ssize_t w = write(in[1], input.data() + at, input.size() - at);
        if (w <= 0) break;
        at += size_t(w);
    }
    close(in[1]);
    int status = 0;
    wait4(pid, &status, 0, &c.usage);
    c.wall = Seconds(CLOCK_MONOTONIC) - start;
    running = false;
    sampler.join();
    c.peakKb = peakKb;
    c.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    c.err = ReadAll(errFile);
    if (!outFile.empty()) c.out = ReadAll(outFile);
    return c;
}

double Field(const std::string& text, const std::string& key) {
    size_t at = text.rfind(key);
    return at == std::string::npos ? 0 : std::atof(text.c_str() + at + key.size());
}

void Measure(Run& run, const std::vector<uint8_t>& source, int frames, const std::string& tmp) {
    // PSNR in 4:2:0 for every output, against the source converted the same way.
    Child p = Spawn({"ffmpeg",
                     "-hide_banner",
                     "-nostats",
                     "-i",
                     "file:" + run.file,
                     "-f",
                     "rawvideo",
                     "-pix_fmt",
                     "bgra",
                     "-s",
                     "320x240",
                     "-r",
                     FpsText(),
                     "-i",
                     "-",
                     "-lavfi",
                     "[0:v]format=yuv420p[a];[1:v]format=yuv420p[b];[a][b]psnr",
                     "-f",
                     "null",
                     "-"},
                    source, tmp + "/psnr.err");
    run.psnrY = Field(p.err, "PSNR y:");
    run.psnrAvg = Field(p.err, "average:");
    Child s = Spawn({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                     "packet=size", "-of", "csv=p=0", "file:" + run.file},
                    {}, tmp + "/probe.err", tmp + "/probe.out");
    std::istringstream sizes(s.out);
    long long bytes = 0, n = 0;
    for (long long v; sizes >> v;) bytes += v, ++n;
    run.kbps = double(bytes) * 8 / (double(frames) / g_fps) / 1000.0;
    if (n != frames) run.note += " (" + std::to_string(n) + " packets)";
}

// Peak memory of encoding through StreamingEncoder, frames made one at a time in one buffer
// (run before the frame store exists, so the process's peak is the encoder's plus its own).
long StreamingEncoderPeakKb(int frames, const std::string& file, long* baseKb) {
    std::vector<uint8_t> px(kFrameBytes);
    Gdiplus::Bitmap bm(kWidth, kHeight, kWidth * 4, Gdiplus::PixelFormat32bppRGB, px.data());
    *baseKb = StatusKb("VmRSS:");
    TsEncoder::StreamingEncoder enc;
    if (enc.Init(TsUtf8ToUtf16(file)) != 1) return 0;
    for (int f = 0; f < frames; ++f) {
        MovingPicture(f, px.data());
        enc.EncodeFrame(bm, FrameTime(f));
    }
    enc.Finish();
    return StatusKb("VmHWM:");
}

// Speed: Init to Finish over frames made beforehand, so nothing else runs meanwhile (x264's
// threads keep working between calls). EncodeFrame flips each stored frame in place.
Run RunStreamingEncoder(std::vector<uint8_t>& store, int frames, const std::string& dir) {
    Run run;
    run.name = "StreamingEncoder";
    run.file = dir + "/ours.mp4";
    std::vector<std::unique_ptr<Gdiplus::Bitmap>> bitmaps;
    for (int f = 0; f < frames; ++f) {
        bitmaps.push_back(std::make_unique<Gdiplus::Bitmap>(
            kWidth, kHeight, kWidth * 4, Gdiplus::PixelFormat32bppRGB, &store[kFrameBytes * f]));
    }
    const std::u16string path = TsUtf8ToUtf16(run.file);
    const double wall = Seconds(CLOCK_MONOTONIC), cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID);
    TsEncoder::StreamingEncoder enc;
    if (enc.Init(path) != 1) {
        run.note = "Init failed";
        return run;
    }
    for (int f = 0; f < frames; ++f) enc.EncodeFrame(*bitmaps[f], FrameTime(f));
    enc.Finish();
    run.wall = Seconds(CLOCK_MONOTONIC) - wall;
    run.cpu = Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu;
    run.ok = true;
    return run;
}

Run RunFfmpeg(const std::string& name, const std::vector<std::string>& extra,
              const std::vector<uint8_t>& source, const std::string& dir) {
    Run run;
    run.name = name;
    run.file = dir + "/" + name + ".mp4";
    std::vector<std::string> argv = {"ffmpeg",  "-hide_banner", "-loglevel", "error", "-y",
                                     "-f",      "rawvideo",     "-pix_fmt",  "bgra",  "-s",
                                     "320x240", "-r",           FpsText(),   "-i",    "-",
                                     "-c:v",    "libx264",      "-b:v",      "800k"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("file:" + run.file);
    Child c = Spawn(argv, source, dir + "/" + name + ".err");
    run.wall = c.wall;
    run.cpu = double(c.usage.ru_utime.tv_sec + c.usage.ru_stime.tv_sec) +
              double(c.usage.ru_utime.tv_usec + c.usage.ru_stime.tv_usec) * 1e-6;
    run.peakKb = c.peakKb;
    run.ok = c.exitCode == 0;
    if (!run.ok) run.note = "ffmpeg failed: " + c.err;
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::atoi(argv[1]) : 1000;
    if (argc > 3) g_fps = std::atof(argv[3]);
    if (!(g_fps > 0)) g_fps = 25;
    char pattern[] = "/tmp/ts-encbench-XXXXXX";
    std::string dir = argc > 2 && *argv[2] ? argv[2] : mkdtemp(pattern);
    std::filesystem::create_directories(dir);

    long baseKb = 0;
    const long oursPeakKb = StreamingEncoderPeakKb(frames, dir + "/memory.mp4", &baseKb);

    std::vector<uint8_t> source(kFrameBytes * frames);
    auto makeSource = [&] {
        for (int f = 0; f < frames; ++f) MovingPicture(f, &source[kFrameBytes * f]);
    };
    makeSource();
    std::vector<Run> runs;
    runs.push_back(RunStreamingEncoder(source, frames, dir));
    runs[0].peakKb = oursPeakKb;
    runs[0].note = "(RSS before Init " + std::to_string(baseKb / 1024) + " MB)";
    makeSource();  // unflipped again

    // The command as given: ffmpeg picks 4:4:4 for RGB input, x264 defaults otherwise
    // (B-frames, 40-frame look-ahead, a key frame every 250 frames, threads for all cores).
    runs.push_back(RunFfmpeg("ffmpeg-as-given", {}, source, dir));
    // The same with the key frame every second and 4:2:0 the file must have.
    const std::string keyEverySecond = "expr:gte(t,n_forced)";
    runs.push_back(RunFfmpeg("ffmpeg-420-g25",
                             {"-pix_fmt", "yuv420p", "-force_key_frames", keyEverySecond}, source,
                             dir));
    // The x264 settings of the sink writer: 4:2:0, a key frame every second, up to three
    // B-frames, 5-frame look-ahead on the calling thread, one thread.
    runs.push_back(
        RunFfmpeg("ffmpeg-matched",
                  {"-pix_fmt", "yuv420p", "-force_key_frames", keyEverySecond, "-bf", "3",
                   "-threads", "1", "-x264-params", "rc-lookahead=5:sync-lookahead=0"},
                  source, dir));
    for (Run& r : runs) {
        if (r.ok) Measure(r, source, frames, dir);
    }

    std::printf("%d frames of 320x240, %s fps, 800 kbit/s, x264 preset medium\n", frames,
                FpsText().c_str());
    std::printf("%-18s %9s %12s %10s %9s %9s %9s\n", "run", "fps", "CPU ms/frm", "peak MB",
                "kbit/s", "PSNR-Y", "PSNR-avg");
    for (const Run& r : runs) {
        if (!r.ok) {
            std::printf("%-18s failed: %s\n", r.name.c_str(), r.note.c_str());
            continue;
        }
        std::printf("%-18s %9.1f %12.3f %10.1f %9.1f %9.2f %9.2f  %s\n", r.name.c_str(),
                    frames / r.wall, r.cpu * 1000 / frames, r.peakKb / 1024.0, r.kbps, r.psnrY,
                    r.psnrAvg, r.note.c_str());
    }
    const Run& ours = runs[0];
    for (size_t i = 1; i < runs.size(); ++i) {
        if (!ours.ok || !runs[i].ok) continue;
        std::printf("vs %-15s speed ratio %.2f, PSNR-avg difference %+.2f dB\n",
                    runs[i].name.c_str(), runs[i].wall / ours.wall, ours.psnrAvg - runs[i].psnrAvg);
    }
    if (argc <= 2) std::filesystem::remove_all(dir);
    return ours.ok ? 0 : 1;
}
