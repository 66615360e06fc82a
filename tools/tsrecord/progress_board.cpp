// ProgressBoard: the recorders' messages and progress lines on the terminal.
#include "progress_board.h"

#include <sys/ioctl.h>
#include <tscamera/mjpg_reader.h>
#include <unistd.h>

#include "tscom/strings.h"

std::string ProgressLine(const std::string& name, const CameraProgress& p, size_t width) {
    const double rate = p.seconds > 0 ? p.bytes * 8 / p.seconds / 1e6 : 0;
    char counts[200];
    std::snprintf(
        counts, sizeof counts,
        "  in %.1f fps  frames %llu  skipped %llu  lost %llu  %s  %.2f Mbit/s  time %.1f s",
        p.cameraFps, static_cast<unsigned long long>(p.frames),
        static_cast<unsigned long long>(p.skipped), static_cast<unsigned long long>(p.lost),
        HumanBytes(p.bytes).c_str(), rate, p.seconds);
    // Last, the size recorded and the camera's own, once known.
    std::string size;
    if (!p.size.empty())
        size = "  size " + p.size + (p.cameraSize.empty() ? "" : " (camera " + p.cameraSize + ")");
    // Reconnections, once there are any, with the last failure: a camera that reconnects after
    // every picture shows it even while it streams.
    std::string again;
    if (p.reconnections > 0) {
        again = "  reconnected " + std::to_string(p.reconnections);
        if (p.lastFailure)
            again += " (last: " + TsUtf16ToUtf8(MjpgReaderErrorText(p.lastFailure)) + ")";
    }
    std::string line = (name.empty() ? "" : name + ": ") +
                       (p.state.empty() ? "starting" : p.state) + counts + again + size;
    if (width && line.size() > width) {
        size_t cut = width;
        while (cut > 0 && (uint8_t(line[cut]) & 0xC0) == 0x80) --cut;  // UTF-8 boundary
        line.resize(cut);
    }
    return line;
}

void ProgressBoard::Say(const std::string& camera, const std::string& text, bool always,
                        LogPriority priority) {
    if (quiet_ && !always) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Clear();
    const std::string line = JournalLine(
        journal_, priority, "tsrecord: " + (named_ && !camera.empty() ? camera + ": " : "") + text);
    std::fprintf(out_, "%s\n", line.c_str());
    std::fflush(out_);
}

void ProgressBoard::Draw(const std::vector<CameraRecorder*>& recorders) {
    if (!show_ || quiet_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    Clear();
    // One camera: one line rewritten in place. Several: a block of lines, one per camera,
    // redrawn below the messages.
    const bool single = !named_ && recorders.size() == 1;
    // Its last words replace the one line for good.
    if (single && recorders.front()->Finished()) return;
    // A line longer than the terminal would wrap and the block would be redrawn a line off, so
    // each is cut to the width (where it is known).
    winsize size{};
    const size_t width =
        ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 1 ? size.ws_col - 1 : 0;
    for (const CameraRecorder* r : recorders) {
        const std::string line =
            ProgressLine(named_ ? r->Settings().name : std::string(), r->Progress(), width);
        std::fprintf(out_, "%s%s\033[K%s", single ? "\r" : "", line.c_str(), single ? "" : "\n");
    }
    lines_ = single ? 0 : recorders.size();
    singleShown_ = single && !recorders.empty();
    std::fflush(out_);
}

void ProgressBoard::Trace(const char* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingTrace_ += text;
    const size_t end = pendingTrace_.rfind('\n');
    if (end == std::string::npos) return;
    Clear();
    if (journal_) {
        // Each trace line on its own, at debug priority.
        for (size_t start = 0; start <= end;) {
            const size_t stop = pendingTrace_.find('\n', start);
            const std::string line =
                JournalLine(true, LogPriority::kDebug, pendingTrace_.substr(start, stop - start));
            std::fprintf(out_, "%s\n", line.c_str());
            start = stop + 1;
        }
    } else {
        std::fwrite(pendingTrace_.data(), 1, end + 1, out_);
    }
    pendingTrace_.erase(0, end + 1);
    std::fflush(out_);
}

void ProgressBoard::FlushTrace() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pendingTrace_.empty()) return;
    Clear();
    std::fprintf(out_, "%s\n", pendingTrace_.c_str());
    pendingTrace_.clear();
    std::fflush(out_);
}

void ProgressBoard::Clear() {
    if (singleShown_) std::fputs("\r\033[K", out_);
    if (lines_) std::fprintf(out_, "\033[%zuF\033[J", lines_);
    lines_ = 0;
    singleShown_ = false;
}
