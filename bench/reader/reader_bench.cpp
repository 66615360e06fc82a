// Throughput of the camera reader next to ffmpeg's multipart JPEG demuxer, on the same loopback
// stream of 20 KB parts, and the reader's memory over the run.
//
//   reader_bench [FRAMES] [ROUNDS] [PART_KB] [nolength]
//                                      (defaults: 10000 frames, 3 rounds, 20 KB parts)
//
// Each round serves FRAMES parts as fast as the client takes them, first to MjpgReader, then to
// `ffmpeg -f mpjpeg -i URL -c copy -f null -`; the best round of each is reported, with the
// reader's resident memory sampled along its run. With "nolength" the parts carry no
// Content-Length, so each image runs to the next marker and its buffer grows as it comes.
#include <sys/resource.h>
#include <time.h>
#include <tscamera/mjpg_reader.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "loopback_server.h"
#include "tscom/strings.h"

namespace {

size_t g_partBytes = 20 * 1024;

using Clock = std::chrono::steady_clock;

// A real JPEG from ffmpeg, padded with comment segments to exactly g_partBytes.
std::string MakeJpeg() {
    tstest::TempDir dir;
    const std::string file = dir.File("frame.jpg");
    if (tstest::RunProgram({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "testsrc2=size=640x480", "-frames:v", "1", "-q:v", "6", file},
                           60000) != 0)
        return "";
    std::string jpeg = tstest::ReadFile(file);
    if (jpeg.size() + 4 > g_partBytes || jpeg.substr(0, 2) != "\xFF\xD8") return "";
    std::string coms;
    for (size_t left = g_partBytes - jpeg.size(); left > 0;) {
        // A segment holds at most 65533 payload bytes; never leave fewer than 4 for the last.
        size_t pad = std::min<size_t>(left - 4, 65533);
        if (left - (pad + 4) > 0 && left - (pad + 4) < 4) pad -= 4;
        coms += "\xFF\xFE";
        coms += char((pad + 2) >> 8);
        coms += char((pad + 2) & 0xFF);
        coms += std::string(pad, 'p');
        left -= pad + 4;
    }
    return jpeg.substr(0, 2) + coms + jpeg.substr(2);
}

long ResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

double ThreadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Result {
    double seconds = 0;
    double cpuSeconds = 0;  // of the reading thread, or of the ffmpeg process
    long frames = 0;
    uint64_t bytes = 0;  // image bytes delivered
};

struct Sample {
    long frame;
    long rssKiB;
};

Result RunReader(const std::string& url, long frames, std::vector<Sample>* samples) {
    MjpgReader reader;
    reader.SetBaseUrl(TsUtf8ToUtf16(url).c_str());
    reader.SetCredentials(u"", u"");
    reader.SetStreamPath(u"MJPEG.CGI");
    Result result;
    const Clock::time_point start = Clock::now();
    const double cpuStart = ThreadCpuSeconds();
    if (!reader.Connect() || !reader.ParseHeaders() || !reader.FindBoundary()) {
        std::fprintf(stderr, "reader: connect failed, code %u\n", unsigned(reader.GetErrorCode()));
        return result;
    }
    reader.ClearAfterMarker();
    for (long n = 1; n <= frames; ++n) {
        DWORD length = 0;
        std::unique_ptr<BYTE[]> image(reader.ReadNextFrame(&length));
        if (!image) {
            std::fprintf(stderr, "reader: frame %ld failed, code %u\n", n,
                         unsigned(reader.GetErrorCode()));
            break;
        }
        ++result.frames;
        result.bytes += length;
        if (samples && (n == 100 || n % 2000 == 0)) samples->push_back({n, ResidentKiB()});
    }
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuSeconds = ThreadCpuSeconds() - cpuStart;
    return result;
}

Result RunFfmpeg(const std::string& url, const std::atomic<long>& served) {
    Result result;
    const Clock::time_point start = Clock::now();
    const double cpuStart = ChildrenCpuSeconds();
    const int status =
        tstest::RunProgram({"ffmpeg", "-v", "error", "-nostdin", "-f", "mpjpeg", "-i",
                            url + "MJPEG.CGI", "-c", "copy", "-f", "null", "-"},
                           600000);
    result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    result.cpuSeconds = ChildrenCpuSeconds() - cpuStart;
    if (status != 0) std::fprintf(stderr, "ffmpeg: exit status %d\n", status);
    result.frames = served;  // ffmpeg reads the stream to its end
    result.bytes = uint64_t(result.frames) * g_partBytes;
    return result;
}

void Print(const char* name, const Result& r) {
    std::printf(
        "%-8s %8ld frames  %8.3f s  %8.1f MB/s  %9.1f frames/s  cpu %6.3f s (%5.1f us/frame)\n",
        name, r.frames, r.seconds, double(r.bytes) / 1e6 / r.seconds, double(r.frames) / r.seconds,
        r.cpuSeconds, r.cpuSeconds * 1e6 / double(r.frames));
}

}  // namespace

int main(int argc, char** argv) {
    const long frames = argc > 1 ? std::atol(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (argc > 3) g_partBytes = size_t(std::atol(argv[3])) * 1024;
    const bool noLength = argc > 4 && std::string(argv[4]) == "nolength";
    const std::string jpeg = MakeJpeg();
    if (jpeg.empty()) {
        std::fprintf(stderr, "reader_bench: could not make the test JPEG with ffmpeg\n");
        return 1;
    }
    const std::string part =
        "--frame\r\nContent-Type: image/jpeg\r\n" +
        (noLength ? std::string() : "Content-Length: " + std::to_string(jpeg.size()) + "\r\n") +
        "\r\n" + jpeg + "\r\n";
    // Every connection gets the same stream: a camera's response headers, then the parts.
    std::atomic<long> served{0};
    tstest::LoopbackServer camera([&](tstest::ServerConnection& c) {
        if (c.ReadRequest().empty()) return;
        if (!c.Send(tstest::ResponseHead("HTTP/1.1 200 OK",
                                         {"Content-Type: multipart/x-mixed-replace;boundary=frame",
                                          "Cache-Control: no-cache"})))
            return;
        // Batches of parts per write, as a camera's TCP stream would carry them.
        std::string batch;
        for (int i = 0; i < 8; ++i) batch += part;
        long sent = 0;
        while (sent + 8 <= frames && c.Send(batch)) sent += 8;
        while (sent < frames && c.Send(part)) ++sent;
        served = sent;
        c.Send("--frame--\r\n");
        c.Close();
    });
    const std::string url = camera.Url();

    std::printf("stream: %ld parts of %zu bytes%s on %s\n", frames, jpeg.size(),
                noLength ? " without Content-Length" : "", url.c_str());
    Result bestReader, bestFfmpeg;
    std::vector<Sample> samples;
    for (int round = 0; round < rounds; ++round) {
        std::vector<Sample> roundSamples;
        const Result r = RunReader(url, frames, &roundSamples);
        served = 0;
        const Result f = RunFfmpeg(url, served);
        std::printf("round %d: reader %.3f s (cpu %.3f), ffmpeg %.3f s (cpu %.3f)\n", round + 1,
                    r.seconds, r.cpuSeconds, f.seconds, f.cpuSeconds);
        if (bestReader.frames == 0 || r.seconds < bestReader.seconds) bestReader = r;
        if (bestFfmpeg.frames == 0 || f.seconds < bestFfmpeg.seconds) bestFfmpeg = f;
        if (round == 0) samples = roundSamples;
    }
    Print("reader", bestReader);
    Print("ffmpeg", bestFfmpeg);
    const double ratio = (double(bestReader.frames) / bestReader.seconds) /
                         (double(bestFfmpeg.frames) / bestFfmpeg.seconds);
    std::printf("ratio reader/ffmpeg (frames/s, best rounds): %.2f\n", ratio);
    std::printf("ratio ffmpeg/reader (cpu time per frame): %.2f\n",
                (bestFfmpeg.cpuSeconds / double(bestFfmpeg.frames)) /
                    (bestReader.cpuSeconds / double(bestReader.frames)));
    std::printf("reader resident memory (first round):");
    for (const Sample& s : samples) std::printf(" %ld:%ld KiB", s.frame, s.rssKiB);
    std::printf("\n");
    return bestReader.frames == frames ? 0 : 1;
}
