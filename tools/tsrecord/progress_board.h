// ProgressBoard: the terminal side of the recorders: their messages, and on a terminal one
// progress line per camera, redrawn in place below the messages.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "camera_recorder.h"

// A camera's progress line: "[name: ]state  in F fps  frames N ...", cut to width (0: no cut)
// at a character's boundary.
std::string ProgressLine(const std::string& name, const CameraProgress& progress, size_t width);

// All methods are thread-safe: the recorders' threads say their lines, a watcher thread draws.
class ProgressBoard final : public RecorderReporter {
  public:
    // quiet: only the lines said always; show: progress lines; named: each line names its
    // camera. Writes to out (stderr).
    // journal: each line starts with its priority for the systemd journal.
    ProgressBoard(bool quiet, bool show, bool named, std::FILE* out = stderr, bool journal = false)
        : quiet_(quiet), show_(show), named_(named), journal_(journal), out_(out) {}

    bool ShowsProgress() const override { return show_; }
    void Say(const std::string& camera, const std::string& text, bool always,
             LogPriority priority = LogPriority::kInfo) override;

    // Redraws the progress lines of recorders (with show only).
    void Draw(const std::vector<CameraRecorder*>& recorders);

    // A trace line of the toolkit (-v), written whole above the progress lines instead of
    // onto them; a piece without its line end waits for the rest.
    void Trace(const char* text);
    // Ends a trace line still waiting for its end.
    void FlushTrace();

  private:
    // Takes the progress lines off the screen. With mutex_ held.
    void Clear();

    const bool quiet_, show_, named_, journal_;
    std::FILE* const out_;
    std::mutex mutex_;          // guards lines_, singleShown_, pendingTrace_ and writes to out_
    size_t lines_ = 0;          // progress lines on the screen above the cursor
    bool singleShown_ = false;  // the one camera's line is on the screen, cursor at its end
    std::string pendingTrace_;  // a trace line still without its end
};
