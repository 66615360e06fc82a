// Fixtures of the host program suites.
#include "host_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace tstest {

// Without TS_BIN_DIR the path is relative to the current directory. The name is appended as it
// stands, so "../man/x.1" also works.
std::string BinPath(const std::string& name) {
    const char* dir = std::getenv("TS_BIN_DIR");
    return std::string(dir ? dir : ".") + "/" + name;
}

JsonRun RunJsonTool(const std::string& tool, const std::vector<std::string>& args,
                    const std::vector<std::string>& env, int timeoutMs) {
    TempDir dir;
    std::vector<std::string> argv{BinPath(tool), "--json"};
    argv.insert(argv.end(), args.begin(), args.end());
    JsonRun run;
    {
        ChildProcess child(argv, env, dir.File("out"), dir.File("err"));
        run.status = child.Wait(timeoutMs);
    }
    run.err = ReadFile(dir.File("err"));
    run.json = nlohmann::json::parse(ReadFile(dir.File("out")), nullptr, false);
    return run;
}

std::vector<std::string> RegistryFree(const std::vector<std::string>& args) {
    const char* modules = std::getenv("TS_MODULE_DIR");
    std::vector<std::string> all{"--registry-free", "--modules", modules ? modules : ""};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

std::string VideoSummary(const std::string& file) {
    std::string out;
    // The exit status is ignored, since a failed run shows as missing output. The "file:" prefix
    // keeps a colon in the path from being read as a protocol.
    RunProgram(
        {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
         "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", "file:" + file},
        20000, &out);
    // "h264,320,240,15\n" becomes "h264 320 240 15".
    for (char& c : out)
        if (c == ',') c = ' ';
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

int SummaryFrames(const std::string& summary) {
    // The count follows the last space, so "h264 320 240 15" gives 15 and an empty summary gives
    // -1.
    const size_t space = summary.rfind(' ');
    return space == std::string::npos ? -1 : std::atoi(summary.c_str() + space + 1);
}

std::string FirstFrame(const std::string& file) {
    std::string out;
    RunProgram({"ffmpeg", "-v", "error", "-i", "file:" + file, "-frames:v", "1", "-f", "rawvideo",
                "-pix_fmt", "rgb24", "-"},
               20000, &out);
    return out;
}

Rgb At(const std::string& frame, int x, int y) {
    Rgb m;
    for (int dy = 0; dy < 4; ++dy)
        for (int dx = 0; dx < 4; ++dx) {
            const size_t o = (size_t(y + dy) * 320 + size_t(x + dx)) * 3;
            m.r += uint8_t(frame[o]) / 16.0;
            m.g += uint8_t(frame[o + 1]) / 16.0;
            m.b += uint8_t(frame[o + 2]) / 16.0;
        }
    return m;
}

bool IsTestPattern(const std::string& frame) {
    if (frame.size() != 320u * 240 * 3) return false;
    const Rgb top = At(frame, 160, 20), bottom = At(frame, 160, 220);
    return top.r > 150 && top.g < 80 && top.b < 80 && bottom.g > 150 && bottom.r < 80 &&
           bottom.b < 80;
}

TestCamera::TestCamera(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    std::vector<std::string> argv{BinPath("tscam"), "--port", "0"};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<ChildProcess>(argv, env, dir_.File("out"), dir_.File("out"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (child_->Started() && std::chrono::steady_clock::now() < deadline) {
        const std::string out = ReadFile(dir_.File("out"));
        const std::string prefix = "listening on http://127.0.0.1:";
        const size_t at = out.find(prefix);
        const size_t end = at == std::string::npos ? at : out.find('\n', at);
        if (end != std::string::npos) {
            port_ = uint16_t(std::atoi(out.c_str() + at + prefix.size()));
            const size_t url = at + prefix.size() - std::string("http://127.0.0.1:").size();
            streamUrl_ = out.substr(url, end - url);
            return;
        }
        if (child_->Wait(20) >= 0) return;  // it ended without listening
    }
}

std::string TestCamera::BaseUrl() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string TestCamera::Output() const {
    return ReadFile(dir_.File("out"));
}

int TestCamera::Interrupt() {
    if (!child_->Started()) return -1;
    kill(child_->Pid(), SIGINT);
    return child_->Wait(5000);
}

std::string Exchange(uint16_t port, const std::string& request, size_t maxBytes, int idleMs,
                     bool* closed) {
    if (closed) *closed = false;
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return {};
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    std::string answer;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[4096];
        // The limit is checked before each read, so the answer may exceed maxBytes by up to 4095
        // bytes.
        while (answer.size() < maxBytes) {
            pollfd p{fd, POLLIN, 0};
            // The idle time starts anew after each read; it doesn't bound the whole exchange.
            if (poll(&p, 1, idleMs) <= 0) break;
            const ssize_t n = recv(fd, buf, sizeof buf, 0);
            // An orderly close (0) and a receive error such as a reset both count as closed.
            if (n <= 0) {
                if (closed) *closed = true;
                break;
            }
            answer.append(buf, size_t(n));
        }
    }
    close(fd);
    return answer;
}

}  // namespace tstest
