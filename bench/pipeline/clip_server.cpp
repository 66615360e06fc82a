// pipeline_clip_server: serves one MJPEG clip as a multipart JPEG camera on 127.0.0.1, for the
// side-by-side pipeline benchmark.
//
//   pipeline_clip_server --clip FILE.mjpeg [--port N] [--fps F] [--seconds S]
//                        [--send-log FILE] [--stats FILE]
//
// The clip is a file of JPEG images back to back (ffmpeg's -f mjpeg). Every client gets the
// clip from its first picture, picture k at t0 + k / F (looping), on a thread of its own; with
// --fps 0 it sends as fast as the client takes them. When a client falls behind its schedule the
// server does not skip: the lag shows in the send times. --send-log gets one line per picture
// sent, "client picture monotonic_ns" (the send start); --stats gets, once a second and when a
// client leaves, "client pictures_sent monotonic_ns". The server ends after --seconds S (0: on
// SIGINT or SIGTERM). Listens on 127.0.0.1 only; prints "listening on PORT" once ready.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::atomic<bool> g_stop{false};
void OnSignal(int) {
    g_stop = true;
}

int64_t MonotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Splits a file of JPEG images at their start-of-image markers. Entropy-coded data never holds
// FF D8 (a stuffed FF is followed by 00), so each SOI that follows an EOI starts a new image.
std::vector<std::string> SplitClip(const std::string& bytes) {
    std::vector<std::string> images;
    size_t start = std::string::npos;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) {
        if (uint8_t(bytes[i]) != 0xFF || uint8_t(bytes[i + 1]) != 0xD8) continue;
        if (i >= 2 && uint8_t(bytes[i - 2]) == 0xFF && uint8_t(bytes[i - 1]) == 0xD9 &&
            start != std::string::npos) {
            images.push_back(bytes.substr(start, i - start));
            start = i;
        } else if (start == std::string::npos) {
            start = i;
        }
    }
    if (start != std::string::npos) images.push_back(bytes.substr(start));
    return images;
}

struct Options {
    std::string clip, sendLog, stats;
    uint16_t port = 0;
    double fps = 25;
    double seconds = 0;
};

class Logs {
  public:
    bool Open(const Options& o) {
        if (!o.sendLog.empty() && !(send_ = std::fopen(o.sendLog.c_str(), "w"))) return false;
        if (!o.stats.empty() && !(stats_ = std::fopen(o.stats.c_str(), "w"))) return false;
        return true;
    }
    ~Logs() {
        if (send_) std::fclose(send_);
        if (stats_) std::fclose(stats_);
    }
    bool WantsSends() const { return send_ != nullptr; }
    // Lines of one client are buffered by the caller and written in blocks.
    void Sends(const std::string& lines) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (send_) std::fwrite(lines.data(), 1, lines.size(), send_);
    }
    void Stat(int client, uint64_t sent) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stats_) {
            std::fprintf(stats_, "%d %llu %lld\n", client, static_cast<unsigned long long>(sent),
                         static_cast<long long>(MonotonicNs()));
            std::fflush(stats_);
        }
    }
    void Flush() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (send_) std::fflush(send_);
    }

  private:
    std::mutex mutex_;  // guards both files
    FILE* send_ = nullptr;
    FILE* stats_ = nullptr;
};

bool SendAll(int fd, const char* data, size_t size) {
    while (size) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads the request head (up to the empty line) within five seconds; any request is answered.
bool ReadRequest(int fd) {
    std::string head;
    char buf[2048];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 16384) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return false;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        head.append(buf, size_t(n));
    }
    return true;
}

void Serve(int fd, int client, const std::vector<std::string>& parts, const Options& o,
           Logs& logs) {
    static const char kHead[] =
        "HTTP/1.0 200 OK\r\n"
        "Content-Type: multipart/x-mixed-replace; boundary=clipframe\r\n"
        "Cache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n";
    if (!ReadRequest(fd) || !SendAll(fd, kHead, sizeof kHead - 1)) return;
    const int64_t t0 = MonotonicNs();
    const double periodNs = o.fps > 0 ? 1e9 / o.fps : 0;
    int64_t lastStat = t0;
    std::string lines;
    uint64_t k = 0;
    for (; !g_stop; ++k) {
        if (periodNs > 0) {
            const int64_t due = t0 + int64_t(double(k) * periodNs);
            for (int64_t now = MonotonicNs(); now < due && !g_stop; now = MonotonicNs()) {
                const int64_t wait = due - now;
                timespec ts{time_t(wait / 1000000000), long(wait % 1000000000)};
                nanosleep(&ts, nullptr);
            }
        }
        const std::string& jpeg = parts[k % parts.size()];
        const int64_t sendNs = MonotonicNs();
        if (logs.WantsSends()) {
            lines += std::to_string(client) + ' ' + std::to_string(k) + ' ' +
                     std::to_string(sendNs) + '\n';
            if (lines.size() > 4096) {
                logs.Sends(lines);
                lines.clear();
            }
        }
        const std::string partHead = "--clipframe\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                                     std::to_string(jpeg.size()) + "\r\n\r\n";
        if (!SendAll(fd, partHead.data(), partHead.size()) ||
            !SendAll(fd, jpeg.data(), jpeg.size()) || !SendAll(fd, "\r\n", 2))
            break;
        if (sendNs - lastStat >= 1000000000) {
            logs.Stat(client, k + 1);
            lastStat = sendNs;
        }
    }
    logs.Sends(lines);
    logs.Stat(client, k);
}

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i], value = argv[i + 1];
        if (arg == "--clip")
            o->clip = value;
        else if (arg == "--port")
            o->port = uint16_t(std::atoi(value.c_str()));
        else if (arg == "--fps")
            o->fps = std::atof(value.c_str());
        else if (arg == "--seconds")
            o->seconds = std::atof(value.c_str());
        else if (arg == "--send-log")
            o->sendLog = value;
        else if (arg == "--stats")
            o->stats = value;
        else
            return false;
    }
    return argc % 2 == 1 && !o->clip.empty() && o->fps >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseArgs(argc, argv, &o)) {
        std::fprintf(stderr,
                     "usage: pipeline_clip_server --clip FILE.mjpeg [--port N] [--fps F] "
                     "[--seconds S] [--send-log FILE] [--stats FILE]\n");
        return 2;
    }
    std::ifstream in(o.clip, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::vector<std::string> parts = SplitClip(bytes);
    if (parts.empty()) {
        std::fprintf(stderr, "pipeline_clip_server: no JPEG image in %s\n", o.clip.c_str());
        return 1;
    }
    Logs logs;
    if (!logs.Open(o)) {
        std::fprintf(stderr, "pipeline_clip_server: cannot write the logs\n");
        return 1;
    }
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const int listenFd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(o.port);
    socklen_t len = sizeof addr;
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd, 512) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "pipeline_clip_server: cannot listen: %s\n", std::strerror(errno));
        return 1;
    }
    std::printf("listening on %u\n", unsigned(ntohs(addr.sin_port)));
    std::fflush(stdout);

    const int64_t endNs = o.seconds > 0 ? MonotonicNs() + int64_t(o.seconds * 1e9) : INT64_MAX;
    std::list<std::thread> threads;
    std::vector<int> fds;  // closed after their threads end
    int next = 0;
    while (!g_stop && MonotonicNs() < endNs) {
        pollfd p{listenFd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept(listenFd, nullptr, nullptr);
        if (fd < 0) continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int client = next++;
        fds.push_back(fd);
        threads.emplace_back([fd, client, &parts, &o, &logs] {
            Serve(fd, client, parts, o, logs);
            shutdown(fd, SHUT_RDWR);
        });
    }
    g_stop = true;
    // A thread blocked in send wakes when its socket is shut down.
    close(listenFd);
    for (int fd : fds) shutdown(fd, SHUT_RDWR);
    for (auto& t : threads) t.join();
    for (int fd : fds) close(fd);
    logs.Flush();
    return 0;
}
