// CameraRecorder: one camera's recording: its graph (camera -> pacer -> text overlay -> frame
// dropper -> sample grabber), its label, its files, its state for the progress display.
#pragma once

#include <tessaro/tessaro.h>
#include <tshost/capture_graph.h>
#include <tshost/capture_size.h>
#include <tshost/filter_loader.h>
#include <tshost/frame_bitmap.h>
#include <tshost/frame_sink.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "camera_config.h"
#include "camera_monitor.h"
#include "frame_store.h"
#include "journal_log.h"
#include "output_check.h"
#include "process_hardening.h"
#include "retention_policy.h"
#include "segmented_output.h"
#include "service_model.h"

// Exit statuses beyond the common ones (0, 1 toolkit failure, 2 usage).
constexpr int kExitBadUrl = 3;
constexpr int kExitOutput = 4;
constexpr int kExitNoCamera = 5;
constexpr int kExitWriteFailed = 6;

// "1.2 MB", "345 kB".
std::string HumanBytes(double bytes);

// The camera settings the tool hands the filter: given ones replace the built-in ones.
struct CameraChoice {
    bool setUrl = false;
    std::string baseUrl, streamPath;
    std::string shown;  // the URL as printed, without credentials; the built-in one once set
    bool setCredentials = false;
    std::string user;
    tstool::Secret password;
};

// What the whole process was asked for, shared by its cameras.
struct RecordLimits {
    double seconds = 0;  // 0: no limit
    long frames = 0;     // per camera; 0: no limit
    bool verbose = false;
    // A service (--config): a failed write that retention cannot mend stops that camera's
    // writing and retries it with back-off, instead of ending its recording.
    bool keepGoing = false;
    // The cameras of a config file: the toolkit's trace lines name their camera.
    bool named = false;
};

// What a recording did, for the last line and --json.
struct Summary {
    uint64_t frames = 0;        // written to the files
    uint64_t cameraFrames = 0;  // of them, camera pictures (not status pictures)
    uint64_t dropped = 0;       // grabbed but not written (queue full)
    double seconds = 0;
    double bytes = 0;
    std::string cameraState;
    DWORD lastError = 0;
    std::vector<SegmentedOutput::File> files;
    std::string result;      // "done", "interrupted", "no camera picture", "write failed", ...
    std::string writeError;  // the cause of a failed write
    int exitStatus = 0;
    std::string size;            // the frame size recorded, "1920x1080"
    std::string cameraSize;      // the camera's own picture size; "" when no picture told it
    int64_t reconnections = -1;  // connections after the first; -1 when the pin does not say
    DWORD lastFailure = 0;       // the last nonzero reader error seen (kept after a recovery)
    LONG httpStatus = 0;         // of the camera's last response
    std::string login;           // "", "basic", "digest MD5" ...
    double cameraFps = 0;        // the camera's own rate, as the pin measured it
};

// The state shown on the camera's progress line.
struct CameraProgress {
    std::string state;  // the camera's state ("streaming", "failed: ..., reconnecting")
    double cameraFps = 0;
    uint64_t frames = 0;
    uint64_t lost = 0;     // grabbed or delivered too late to be written
    uint64_t skipped = 0;  // withheld on purpose (frame dropper, rate cap)
    double bytes = 0, seconds = 0;
    std::string file;              // the file being written
    std::string size, cameraSize;  // as in Summary
    int64_t reconnections = -1;    // as in Summary
    DWORD lastFailure = 0;
};

// Where a recorder's messages go; called from the recorder's thread. Thread-safe.
class RecorderReporter {
  public:
    // A line for the user: camera names the recorder; always: even with -q (errors, results);
    // priority: for the journal.
    virtual void Say(const std::string& camera, const std::string& text, bool always,
                     LogPriority priority = LogPriority::kInfo) = 0;
    // Whether progress lines show the camera states (then state changes are not said).
    virtual bool ShowsProgress() const = 0;

  protected:
    ~RecorderReporter() = default;
};

// Build runs on the main thread (filters come from the one loader, which is not thread-safe);
// Run then runs on a thread of the recorder's own until stop is set or a limit is reached, and
// Progress may be called from any thread meanwhile. Result belongs to whoever joined Run.
class CameraRecorder {
  public:
    // camera, loader, limits and reporter are borrowed and outlive the recorder; camera's
    // password is wiped once handed to the filter. overwrite: files after the first replace
    // existing ones of their name (else they get a new name).
    CameraRecorder(CameraSettings settings, CameraChoice& camera, TsHost::FilterLoader& loader,
                   const RecordLimits& limits, RecorderReporter& reporter, bool overwrite);
    ~CameraRecorder();
    CameraRecorder(const CameraRecorder&) = delete;
    CameraRecorder& operator=(const CameraRecorder&) = delete;

    // Creates and connects the filters and opens the first file (replaceExisting: the user
    // agreed to replace a file of its name); false after saying why (Result().exitStatus tells
    // the cause).
    bool Build(bool replaceExisting);
    // Marks a camera that is not recorded at all (its settings or output were refused before
    // the start, already said): Result() gets "not started" and exitStatus.
    void Refuse(int exitStatus) {
        summary_.result = "not started";
        summary_.exitStatus = exitStatus;
    }
    // Records until stop, a limit or a camera time-out; sets Result(). The recording goes
    // through its phases in order: start the graph, run it (frames to the files), back off
    // while the camera refuses (the graph stopped, then run again), drain what was grabbed,
    // finish the files and say the result.
    void Run(const std::atomic<bool>& stop);

    // Before Run: the camera's files are kept to policy after each finished file, and a full
    // disk deletes the oldest of them to go on.
    void SetRetention(RetentionPolicy policy) { retention_.emplace(std::move(policy)); }
    // Before Build: a filter whose class the registry does not know comes from this loader's
    // folder (the installation's modules); borrowed, outlives the recorder.
    void SetFallbackLoader(TsHost::FilterLoader* fallback, std::string folder) {
        fallback_ = fallback;
        fallbackFolder_ = std::move(folder);
    }
    // Any thread: the next frame starts a new file.
    void NewSegment() { newSegment_ = true; }
    // The frames as written, for snapshots and live streams; lives as long as the recorder.
    FrameStore& Frames() { return frames_; }
    // The camera as the HTTP service shows it; any thread.
    CameraStatus Status() const;
    // When the recorder thread last went round its loop (steady clock); any thread.
    std::chrono::steady_clock::time_point Heartbeat() const {
        return Clock::time_point(Clock::duration(heartbeat_.load()));
    }

    const CameraSettings& Settings() const { return settings_; }
    const CameraChoice& Choice() const { return camera_; }
    CameraProgress Progress() const;
    // Set once the recording ended, before its last messages.
    bool Finished() const { return finished_; }
    const Summary& Result() const { return summary_; }

  private:
    using Clock = std::chrono::steady_clock;
    enum class Phase { kStart, kRun, kBackOff, kDrain, kFinish, kEnded };

    // One step of Run in phase; returns the next phase.
    Phase Start();
    Phase RunStep(const std::atomic<bool>& stop);
    Phase BackOffStep(const std::atomic<bool>& stop);
    Phase Drain();
    void Finish(bool stopped);
    // Whether a limit (--frames, --seconds) is reached.
    bool LimitReached() const;
    // Whether the camera time-out passed without one camera picture.
    bool CameraTimeoutPassed() const;
    double Elapsed() const {
        return std::chrono::duration<double>(Clock::now() - started_).count();
    }
    // How long the run phase may wait for the next frame.
    std::chrono::milliseconds FrameWait() const;
    // Writes the frames already grabbed, as long as no write failed and, withSeconds, no limit
    // is reached (else the frame limit only: frames grabbed before the stop belong to the
    // recording).
    void WriteQueued(bool withSeconds);
    // Puts the frame on the files' time line; false for a frame left out.
    bool Keep(TsHost::GrabbedFrame& frame);
    void Write(const TsHost::GrabbedFrame& frame);
    // Says why the camera refused, or that it fails the same way again, and that the next try
    // comes in the back-off.
    void SayRefused(const CameraSnapshot& camera);
    void SayRepeated(const CameraSnapshot& camera);

    bool Configure();
    // Sets the label for the frame size (its default size and place scale with the height).
    bool ApplyLabel();
    // Takes up the frame size the grabber is connected at: the sink's frame bytes, the bitmap.
    bool TakeFrameSize();
    // Once the camera's first picture told its size, with --size camera: the nearest size the
    // camera filter offers at or below it. When that is another size than the one recorded,
    // the graph stops, connects at it, the file starts anew and the graph runs again. False
    // after saying why it could not.
    bool UseCameraSize(const CameraSnapshot& camera);
    bool Fail(const std::string& what, HRESULT hr, int exitStatus);
    void Say(const std::string& text, bool always = false,
             LogPriority priority = LogPriority::kInfo) {
        reporter_.Say(settings_.name, text, always, priority);
    }
    // After a failed write: true when the recording goes on (retention freed space and a new
    // file is open, or writing stopped for a retry); false ends it.
    bool RecoverWrite();
    // Writing stopped: tries again when the back-off is over.
    void RetryWrite();
    // Deletes the camera's oldest files until the disk has room again; how many were deleted.
    int FreeSpace();
    void ApplyRetention();
    // Sets the label's text for now when it carries time tokens and the text changed.
    void TickLabel();
    void UpdateProgress(double seconds);

    const CameraSettings settings_;
    CameraChoice& camera_;
    TsHost::FilterLoader& loader_;
    TsHost::FilterLoader* fallback_ = nullptr;
    std::string fallbackFolder_;
    const RecordLimits& limits_;
    RecorderReporter& reporter_;
    TsHost::FrameSink sink_;  // outlives the graph's use of it
    CameraMonitor monitor_;
    ComPtr<IBaseFilter> cameraFilter_, pacer_, overlay_, dropper_;
    ComPtr<ITextAdditor> label_;
    ComPtr<IAMStreamConfig> config_;  // the capture pin's
    LONG frameWidth_ = TsHost::FrameBitmap::kWidth, frameHeight_ = TsHost::FrameBitmap::kHeight;
    bool sizeChosen_ = false;     // --size camera: the camera's size was taken up
    std::string labelShown_;      // the text last set on the overlay
    TsHost::CaptureGraph graph_;  // after the filters: removes them before they are released
    SegmentedOutput output_;
    Summary summary_;
    double finishedBytes_ = 0;          // sizes of the files finished at cuts; recorder thread only
    mutable std::mutex progressMutex_;  // guards progress_ and status_
    CameraProgress progress_;
    CameraStatus status_;
    FrameStore frames_;
    std::optional<RetentionPolicy> retention_;  // set before Run
    std::atomic<bool> newSegment_{false};
    std::atomic<Clock::rep> heartbeat_{0};
    std::atomic<bool> finished_{false};

    // The state of Run, recorder thread only.
    Clock::time_point started_, lastProgress_, resume_;
    // With --wait-camera the recording, and so its --seconds, begins at the first camera
    // picture, whose time becomes the file's 0.
    std::optional<Clock::time_point> recordingStarted_;
    REFERENCE_TIME waitShift_ = 0;
    // Sample times restart with each run of the graph; after a pause for the back-off the
    // files' times continue from the wall-clock time of the new run.
    REFERENCE_TIME timeOffset_ = 0;
    // The capture pin stamps each sample from its fill to the next, so a sample filled right
    // after a held-up one spans next to no time, and a camera's pictures come with jitter. A
    // container that cannot tell two close times apart would refuse the later frame and so end
    // the recording; such a frame is left out instead. Times are rounded to the container's
    // unit (tick_) as the encoder rounds them.
    REFERENCE_TIME tick_ = 1;
    bool haveLast_ = false;
    REFERENCE_TIME lastStart_ = 0;  // the last frame kept, on the files' time line
    TsHost::FrameBitmap bitmap_;
    TsHost::GrabbedFrame frame_;
    bool writeFailed_ = false;
    bool failed_ = false;  // Fail was called: the recording's result is that failure
    // Back-off after the camera refused the request, or failed the same way again at once: the
    // graph stops (no more requests), waits, then runs again; 1 s, doubling up to 30 s, reset by
    // a camera picture.
    double backoff_ = 1;
    RepeatedFailure repeated_;
    LONGLONG cameraFramesBefore_ = 0;  // camera pictures of earlier runs of the graph
    bool cameraKnown_ = false;         // the pin reports the camera's state
    bool anyCameraPicture_ = false;    // as of the last run step
    bool cameraTimedOut_ = false;
    std::string lastState_;  // the camera state last said
    // A service's stopped writing: the graph runs on, its frames are not written, and writing
    // is tried again at retryAt_; the back-off doubles up to a minute.
    bool writingStopped_ = false;
    std::string stopReason_;
    Clock::time_point retryAt_;
    double writeBackoff_ = 1;
    uint64_t framesSinceResume_ = 0;
    uint64_t writeErrors_ = 0;
    DWORD lastFailure_ = 0;       // the last nonzero reader error the monitor showed
    uint64_t notWritten_ = 0;     // frames not written while writing stopped
    uint64_t popped_ = 0;         // frames taken from the sink
    LONGLONG lastPictures_ = -1;  // camera pictures as of the last progress update
    std::optional<Clock::time_point> lastPicture_;
};
