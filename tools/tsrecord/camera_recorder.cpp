// CameraRecorder: one camera's recording: its graph, its label, its files, its state.
#include "camera_recorder.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <tscamera/mjpg_reader.h>
#include <tscom/strings.h>
#include <tshost/frame_bitmap.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <thread>

#include "camera_url.h"
#include "command_line.h"
#include "hresult_hex.h"
#include "output_folders.h"
#include "sample_pacer.h"

namespace {

// GDI+ font style of the label: bold, as the overlay's own default.
constexpr LONG kFontStyleBold = 1;

// Copies a UTF-8 setting into a fixed wide buffer; false when it does not fit.
bool Store(const std::string& value, WCHAR* buffer, size_t capacity) {
    // The capacity includes the closing zero, so a buffer of 256 takes 255 UTF-16 units. The
    // length is measured after the conversion, because that is what the filter gets, and a text
    // that does not fit leaves the buffer as it was.
    const std::u16string wide = TsUtf8ToUtf16(value);
    if (wide.size() + 1 > capacity) return false;
    std::memcpy(buffer, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    return true;
}

}  // namespace

// Decimal units: 2500000 is "2.5 MB" and 12345 is "12 kB". Anything under a million is shown in
// whole kilobytes, so a very small file reads "0 kB".
std::string HumanBytes(double bytes) {
    char text[32];
    if (bytes >= 1e6)
        std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else
        std::snprintf(text, sizeof text, "%.0f kB", bytes / 1e3);
    return text;
}

namespace {

// A picture size as the recorder writes it: "640x480".
std::string SizeText(long width, long height) {
    return std::to_string(width) + "x" + std::to_string(height);
}

// A file that is missing or cannot be examined counts as 0, so the sums over several files go on
// without it.
double FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0;
}

// The text for a failed write, from the encoder's HRESULT: the disk's own words when it is one.
std::string WriteFailureText(HRESULT hr) {
    // Win32 codes of the disk failures the encoder reports.
    constexpr DWORD kDiskFull = 112, kFileTooLarge = 223, kWriteFault = 29, kNameTooLong = 206;
    // Only Win32 codes are looked up, since the same low 16 bits mean something else in another
    // facility. 0x80070070 has code 112 and becomes "no space left on device"; a code without a
    // case here falls through to the general text with the hex value.
    if (HRESULT_FACILITY(hr) == FACILITY_WIN32) {
        switch (HRESULT_CODE(hr)) {
            case kNameTooLong:
                return "the path is too long for the encoder (at most " +
                       std::to_string(kMaxOutputPath) + " characters)";
            case kDiskFull:
                return "no space left on device";
            case kFileTooLarge:
                return "file too large (file size limit)";
            case kWriteFault:
                return "write fault";
            default:
                break;
        }
    }
    return std::string(TsHResultText(hr)) + " (" + HResultHex(hr) + ")";
}

}  // namespace

// output_ is built from settings_ and not from the parameter, which has been moved from by then.
// Members are initialised in the order the class declares them, so settings_ has to be declared
// before output_.
CameraRecorder::CameraRecorder(CameraSettings settings, CameraChoice& camera,
                               TsHost::FilterLoader& loader, const RecordLimits& limits,
                               RecorderReporter& reporter, bool overwrite)
    : settings_(std::move(settings)),
      camera_(camera),
      loader_(loader),
      limits_(limits),
      reporter_(reporter),
      output_(settings_.output, settings_.segment, overwrite) {}

// The body runs before any member is destroyed, so the graph is stopped while the sink, the
// monitor and the filters it uses still exist.
CameraRecorder::~CameraRecorder() {
    graph_.Stop();
}

// Returns false so that a step can report and leave in one statement. It records the result and
// exit status and sets failed_, which makes Finish keep them instead of judging the recording
// itself. With S_OK as hr the message carries no code, for mistakes in the settings.
bool CameraRecorder::Fail(const std::string& what, HRESULT hr, int exitStatus) {
    std::string text = what;
    if (FAILED(hr)) text += " (" + HResultHex(hr) + " " + TsHResultText(hr) + ")";
    Say(text, true, LogPriority::kError);
    const std::string problem = TsRegistryLastProblem();
    if (!problem.empty()) Say(problem, true, LogPriority::kError);
    summary_.result = "failed";
    summary_.exitStatus = exitStatus;
    failed_ = true;
    return false;
}

// Sets up the filters before they are connected: camera address and login, certificate trust,
// frame size, then the interfaces of the overlay and the dropper. Build calls it once all three
// filters exist.
bool CameraRecorder::Configure() {
    ComPtr<IMjpgClientStream> stream;
    const ComPtr<IPin> capture = TsHost::FindPin(cameraFilter_.Get(), PINDIR_OUTPUT);
    HRESULT hr = capture.As(IID_IMjpgClientStream, &stream);
    if (FAILED(hr))
        return Fail("the camera's capture pin has no IMjpgClientStream", hr, tstool::kExitFailure);
    monitor_.Attach(capture.Get());
    // Start from the module's built-in settings; only what was given replaces them.
    WCHAR url[TS_CAMERA_URL_CAPACITY] = {}, user[TS_CAMERA_FIELD_CAPACITY] = {},
          pass[TS_CAMERA_FIELD_CAPACITY] = {}, path[TS_CAMERA_FIELD_CAPACITY] = {};
    stream->GetSettings(url, user, pass, path);
    // The built-in camera is shown as the filter asks it: its URL with the stream path.
    if (!camera_.setUrl)
        camera_.shown = tstool::UrlWithoutUserinfo(TsUtf16ToUtf8(url) + TsUtf16ToUtf8(path));
    // The first setting that does not fit the filter's fixed fields, named for the user.
    std::string tooLong;
    // Goes on after a text that does not fit and remembers the first one only, so the message
    // names one setting and the buffers are wiped in a single place below.
    auto store = [&tooLong](const std::string& value, WCHAR* buffer, size_t capacity,
                            const char* what) {
        if (!Store(value, buffer, capacity) && tooLong.empty())
            tooLong = std::string(what) + " is too long for the camera filter (at most " +
                      std::to_string(capacity - 1) + " characters)";
    };
    if (camera_.setUrl) {
        store(camera_.baseUrl, url, TS_CAMERA_URL_CAPACITY, "the camera URL");
        store(camera_.streamPath, path, TS_CAMERA_FIELD_CAPACITY,
              "the camera URL's path and query");
        // A camera of the user's own never gets the module's built-in credentials.
        if (!camera_.setCredentials) {
            user[0] = 0;
            explicit_bzero(pass, sizeof pass);
        }
    }
    // Separate from the URL, so a login can also be given for the built-in camera: the module's
    // URL and path then stay and only the user name and password are replaced.
    if (camera_.setCredentials) {
        store(camera_.user, user, TS_CAMERA_FIELD_CAPACITY, "the user name");
        store(camera_.password.Value(), pass, TS_CAMERA_FIELD_CAPACITY, "the password");
    }
    if (!tooLong.empty()) {
        // pass may hold the module's password or the user's, so it is wiped on this way out as
        // well as after SetSettings.
        explicit_bzero(pass, sizeof pass);
        return Fail(tooLong, S_OK, tstool::kExitUsage);
    }
    hr = stream->SetSettings(url, user, pass, path);
    explicit_bzero(pass, sizeof pass);
    // The recorder's own copy is dropped once the filter has been given the password. Configure
    // can therefore not be repeated with the same credentials.
    camera_.password = std::string();
    if (FAILED(hr)) return Fail("cannot set the camera settings", hr, tstool::kExitFailure);
    if (!settings_.pin.empty() || !settings_.caFile.empty()) {
        ComPtr<IMjpgCameraTls> tls;
        hr = capture.As(IID_IMjpgCameraTls, &tls);
        if (FAILED(hr))
            return Fail("the camera's capture pin has no IMjpgCameraTls", hr, tstool::kExitFailure);
        // Both setters are called when either setting is given, the other one with an empty text.
        // A failure counts as a usage error because the values come from the user.
        hr = tls->SetPinnedCertificate(TsUtf8ToUtf16(settings_.pin).c_str());
        if (SUCCEEDED(hr)) hr = tls->SetCaFile(TsUtf8ToUtf16(settings_.caFile).c_str());
        if (FAILED(hr))
            return Fail("cannot set the camera's pin or CA file", hr, tstool::kExitUsage);
    }

    hr = capture.As(IID_IAMStreamConfig, &config_);
    if (FAILED(hr))
        return Fail("the camera's capture pin has no IAMStreamConfig", hr, tstool::kExitFailure);
    // Has to happen before graph_.Build connects the pins. When the camera's own size is wanted it
    // is not known yet, so the graph starts at the filter's current size and UseCameraSize changes
    // it at the first picture.
    if (!settings_.cameraSize) {
        hr = TsHost::SetCaptureSize(config_.Get(), settings_.width, settings_.height);
        if (FAILED(hr))
            return Fail("--size " + SizeText(settings_.width, settings_.height) +
                            " is not a size the camera filter offers",
                        hr, tstool::kExitUsage);
    }

    hr = overlay_.As(IID_ITextAdditor, &label_);
    if (FAILED(hr)) return Fail("the overlay has no ITextAdditor", hr, tstool::kExitFailure);

    ComPtr<IFrameDropper> interval;
    hr = dropper_.As(IID_IFrameDropper, &interval);
    if (SUCCEEDED(hr)) hr = interval->SetFrameInterval(LONG(settings_.every));
    if (FAILED(hr)) return Fail("cannot set the frame interval", hr, tstool::kExitFailure);
    return true;
}

// Depends on the frame height, so TakeFrameSize calls it each time the size is settled.
// labelShown_ keeps the expanded text, which TickLabel compares to see whether the time in it has
// moved on.
bool CameraRecorder::ApplyLabel() {
    const LabelStyle style = settings_.label.ForHeight(frameHeight_);
    HRESULT hr = label_->SetFont(TsUtf8ToUtf16(style.font).c_str(), style.fontSize, kFontStyleBold);
    if (SUCCEEDED(hr)) hr = label_->SetBackgroundColor(style.background);
    if (SUCCEEDED(hr)) {
        labelShown_ = FormatTime(style.text, std::time(nullptr));
        hr = style.text.empty() ? label_->ClearText()
                                : label_->SetText(TsUtf8ToUtf16(labelShown_).c_str(), style.x,
                                                  style.y, style.color);
    }
    if (FAILED(hr)) return Fail("cannot set the label", hr, tstool::kExitFailure);
    return true;
}

// Reads the size the connected graph really delivers and hands it to everything that depends on
// it: the bitmap, the sink, the output and the label. It must follow each connection, in Build and
// in UseCameraSize, before frames are taken or a file is opened.
bool CameraRecorder::TakeFrameSize() {
    LONG width = 0, height = 0, bytes = 0;
    WORD bits = 0;
    const HRESULT hr = graph_.GrabbedFrame(&width, &height, &bits, &bytes);
    // A call that succeeded but gave an unsuitable format is reported as E_FAIL, so the message
    // still carries a code.
    if (FAILED(hr) || bits != 24 || !bitmap_.Resize(width, height))
        return Fail("the grabber's frame is not one the recorder takes", FAILED(hr) ? hr : E_FAIL,
                    tstool::kExitFailure);
    frameWidth_ = width;
    frameHeight_ = height;
    sink_.SetFrameBytes(bytes);
    output_.SetFrame(width, height, settings_.bitRate);
    return ApplyLabel();
}

// Moves the recording to the size nearest to the camera's own. The order matters: the graph is
// stopped before the format changes, connected again before the new size is read, and run only
// when the output has been restarted. False means a failure already reported; RunStep then drains.
bool CameraRecorder::UseCameraSize(const CameraSnapshot& camera) {
    // Set before anything can fail, so the change is tried once and not again at each later
    // picture.
    sizeChosen_ = true;
    LONG width = 0, height = 0;
    HRESULT hr = TsHost::NearestCaptureSize(config_.Get(), camera.pictureWidth,
                                            camera.pictureHeight, 24, &width, &height);
    if (FAILED(hr)) return Fail("cannot find a size for the camera's", hr, tstool::kExitFailure);
    // The graph already runs at that size: nothing is interrupted and the file goes on.
    if (width == frameWidth_ && height == frameHeight_) return true;
    graph_.Stop();
    // The pin counts from zero in the next run, so this run's pictures are added to the total
    // first; otherwise the camera would look as if it had sent fewer.
    cameraFramesBefore_ += camera.cameraFrames;
    hr = TsHost::SetCaptureSize(config_.Get(), width, height);
    if (SUCCEEDED(hr)) hr = graph_.Reconnect();
    if (FAILED(hr))
        return Fail(
            "cannot connect the camera at " + SizeText(width, height) + ": " + graph_.LastError(),
            hr, tstool::kExitFailure);
    if (!TakeFrameSize()) return false;
    // Frames still queued have the old size and would not match the bitmap and the file that
    // follow.
    sink_.Clear();
    // What was written at the old size goes: the file starts anew, its time line at 0.
    if (!output_.Restart(width, height, settings_.bitRate)) {
        writeFailed_ = true;
        return true;  // said with the result, as a failed write
    }
    summary_.frames = output_.Frames();
    summary_.cameraFrames = 0;
    // Resets what Keep remembers, so the next frame is judged as the first of a recording. With
    // waitCamera the start is unset again and the next camera picture sets it; otherwise the time
    // limit counts from this moment.
    haveLast_ = false;
    timeOffset_ = 0;
    waitShift_ = 0;
    if (settings_.waitCamera)
        recordingStarted_.reset();
    else
        recordingStarted_ = Clock::now();
    Say("the camera's pictures are " + SizeText(camera.pictureWidth, camera.pictureHeight) +
        ": recording at " + SizeText(width, height));
    // Must come before Run, while nothing is streaming, because the streaming thread uses one of
    // the counters it resets.
    monitor_.Restart();
    hr = graph_.Run();
    if (FAILED(hr)) return Fail("cannot run the graph again", hr, tstool::kExitFailure);
    return true;
}

// Takes the recorder from nothing to an open file: filters, settings, connection, frame size,
// output. The graph is not started here; Start does that. False means the message and the exit
// status are already set.
bool CameraRecorder::Build(bool replaceExisting) {
    // The filters' threads (the camera's worker, made with the filter) trace under the
    // camera's name; this thread goes back to none.
    if (limits_.named) TsSetThreadTraceTag(settings_.name.c_str());
    // A destructor clears the tag, so each of the early returns below leaves this thread untagged.
    struct Untag {
        ~Untag() { TsSetThreadTraceTag(nullptr); }
    } untag;
    if (settings_.makeDirs) output_.MakeFoldersIn(MakeDirsRoots());
    struct Made {
        REFCLSID clsid;
        const char* module;
        ComPtr<IBaseFilter>* filter;
    };
    for (const Made& m : {Made{CLSID_TsMjpgClient, "TsMjpgClient.so", &cameraFilter_},
                          Made{CLSID_TsTextWriter, "TsTextWriter.so", &overlay_},
                          Made{CLSID_TsDropper, "TsDropper.so", &dropper_}}) {
        // The registry is asked first. The second loader is tried only when the class is not
        // registered; another error from a registered module ends the build, so a broken
        // installation is not hidden by a second copy.
        HRESULT hr = loader_.Create(m.clsid, m.module, m.filter);
        if (hr == REGDB_E_CLASSNOTREG && fallback_) {
            // An installation's tools find its modules without a registration step.
            const std::string registry = loader_.LastError();
            hr = fallback_->Create(m.clsid, m.module, m.filter);
            if (FAILED(hr))
                return Fail(registry + "; " + fallback_->LastError(), hr, tstool::kExitFailure);
            if (limits_.verbose)
                Say(std::string(m.module) + " from " + fallbackFolder_ +
                    " (the registry does not know its class)");
            continue;
        }
        if (FAILED(hr)) return Fail(loader_.LastError(), hr, tstool::kExitFailure);
        if (limits_.verbose && !fallbackFolder_.empty())
            Say(std::string(m.module) + " through the registry");
    }
    if (!Configure()) return false;

    HRESULT hr = S_OK;
    // An fps of 0 means no cap, and then no pacer is put into the graph at all.
    if (settings_.fps > 0) {
        CSamplePacer* pacer = CSamplePacer::Create(settings_.fps);
        if (!pacer) return Fail("cannot create the rate cap", E_OUTOFMEMORY, tstool::kExitFailure);
        // pacer_ holds the reference from the query; the release beside it gives up the raw
        // pointer's hold, so pacer is not used after that line.
        hr = pacer->NonDelegatingQueryInterface(IID_IBaseFilter, pacer_.AsVoidOut());
        pacer->NonDelegatingRelease();
        if (FAILED(hr)) return Fail("cannot create the rate cap", hr, tstool::kExitFailure);
    }

    // Set before the graph can run. The test asks whether the pin's status count moved since the
    // sample before, so it has to be called once for each sample and in order.
    sink_.SetStatusTest([this] { return monitor_.IsStatusSample(); });
    // The cap stands directly behind the camera, so the overlay and the dropper work only on what
    // it lets through; the dropper's one in N then counts those pictures.
    hr = pacer_ ? graph_.Build({{cameraFilter_.Get(), "camera"},
                                {pacer_.Get(), "rate cap"},
                                {overlay_.Get(), "overlay"},
                                {dropper_.Get(), "dropper"}},
                               &sink_)
                : graph_.Build({{cameraFilter_.Get(), "camera"},
                                {overlay_.Get(), "overlay"},
                                {dropper_.Get(), "dropper"}},
                               &sink_);
    if (FAILED(hr)) return Fail(graph_.LastError(), hr, tstool::kExitFailure);
    if (!TakeFrameSize()) return false;

    // Follows TakeFrameSize, which gave the output its frame size and bit rate. For the message
    // CheckOutput is asked first, and the encoder's code is used only when it finds no reason.
    if (!output_.Open(std::time(nullptr), replaceExisting)) {
        std::string reason = CheckOutput(output_.FailedPath(), Overwrite::kAlways);
        if (reason.empty()) reason = WriteFailureText(output_.Failure());
        Say("cannot write " + output_.FailedPath() + ": " + reason, true, LogPriority::kError);
        summary_.result = "output failed";
        summary_.writeError = reason;
        summary_.exitStatus = kExitOutput;
        return false;
    }
    ApplyRetention();
    return true;
}

// Called at each step of the loop, so it returns early when the label has no time in it or the
// text is unchanged: a label showing hours and minutes reaches the overlay once a minute.
void CameraRecorder::TickLabel() {
    if (!label_ || !HasTimeTokens(settings_.label.text)) return;
    const std::string text = FormatTime(settings_.label.text, std::time(nullptr));
    if (text == labelShown_) return;
    labelShown_ = text;
    const LabelStyle style = settings_.label.ForHeight(frameHeight_);
    label_->SetText(TsUtf8ToUtf16(text).c_str(), style.x, style.y, style.color);
}

// Makes the progress line's data and the service's status from one snapshot, so the two agree. The
// recorder's thread gathers everything; other threads read the finished copies through Progress
// and Status.
void CameraRecorder::UpdateProgress(double seconds) {
    const CameraSnapshot camera = monitor_.Snapshot();
    CameraProgress p;
    p.state = writingStopped_ ? "writing stopped (" + stopReason_ + "), camera " + camera.Describe()
                              : camera.Describe();
    p.cameraFps = monitor_.CameraRate();
    p.frames = summary_.frames;
    // Adds the three places where a picture can be lost: the pin, the queue and a stopped output.
    // The count is held at 0 or above because a negative one would turn into a huge number when
    // made unsigned.
    p.lost = sink_.Lost() + uint64_t(std::max<LONG>(camera.droppedAtPin, 0)) + notWritten_;
    // What the pin delivered and the grabber never saw was withheld on purpose.
    const LONGLONG pictures = cameraFramesBefore_ + camera.cameraFrames;
    // Example: 100 pictures, 3 dropped at the pin and 2 status pictures make 99 delivered. With 90
    // popped and 4 lost in the queue, 94 were grabbed and 5 count as skipped. The comparison below
    // keeps the unsigned result from going under 0.
    const LONGLONG delivered = pictures - camera.droppedAtPin + camera.statusFrames;
    const LONGLONG grabbed = LONGLONG(popped_ + sink_.Lost());
    p.skipped = camera.known && delivered > grabbed ? uint64_t(delivered - grabbed) : 0;
    p.file = output_.IsOpen() ? output_.Current() : std::string();
    p.bytes = finishedBytes_ + (p.file.empty() ? 0 : FileSize(p.file));
    p.seconds = seconds;
    p.size = SizeText(frameWidth_, frameHeight_);
    if (camera.pictureWidth > 0) p.cameraSize = SizeText(camera.pictureWidth, camera.pictureHeight);
    // A reconnection between two polls leaves the error for a moment only: it is kept.
    if (camera.lastError) lastFailure_ = camera.lastError;
    p.reconnections = camera.reconnections;
    p.lastFailure = lastFailure_;

    const auto now = Clock::now();
    if (pictures != lastPictures_) {
        // The first look stores the count without noting a picture when the camera has sent none,
        // so lastPicture_ stays empty until one has really arrived.
        if (lastPictures_ >= 0 || pictures > 0) lastPicture_ = now;
        lastPictures_ = pictures;
    }
    CameraStatus st;
    st.name = settings_.name;
    st.detail = p.state;
    // The first match wins: the end and a stopped output are told before the camera's own state. A
    // pin that reports no state counts as streaming, since nothing speaks against it.
    if (finished_)
        st.state = "finished";
    else if (writingStopped_)
        st.state = "writing-stopped";
    else if (!camera.known)
        st.state = "streaming";
    else if (camera.Refused() || (camera.lastError != 0 && camera.state != TS_CAMERA_STATE_READING))
        st.state = "failed";
    else if (camera.state == TS_CAMERA_STATE_READING && camera.cameraFrames)
        st.state = "streaming";
    else if (camera.state == TS_CAMERA_STATE_INITIALIZING)
        st.state = "starting";
    else
        st.state = "connecting";
    st.cameraPictures = uint64_t(std::max<LONGLONG>(pictures, 0));
    st.framesWritten = p.frames;
    st.dropped = p.lost;
    st.skipped = p.skipped;
    st.reconnections = uint64_t(std::max<LONGLONG>(camera.reconnections, 0));
    st.bytesWritten = uint64_t(p.bytes);
    st.writeErrors = writeErrors_;
    st.segments = output_.Files().size();
    st.segment = p.file;
    st.lastPictureAge =
        lastPicture_ ? std::chrono::duration<double>(now - *lastPicture_).count() : -1;
    // Down past its time-out (10 s where the recording waits without a limit).
    const double limit = settings_.cameraTimeout > 0 ? settings_.cameraTimeout : 10;
    // Before the first picture there is no age, so the recording's running time stands in for it.
    // With a time-out of 10 s and the last picture 12.4 s ago, the problem reads "no camera
    // picture for 12 s (time-out 10 s)".
    const double away = lastPicture_ ? st.lastPictureAge : seconds;
    if (finished_ && summary_.exitStatus != tstool::kExitOk) {
        st.healthy = false;
        st.problem = "ended: " + summary_.result;
    } else if (writingStopped_) {
        st.healthy = false;
        st.problem = "writing stopped: " + stopReason_;
    } else if (!finished_ && camera.known && away > limit) {
        st.healthy = false;
        char text[160];
        std::snprintf(text, sizeof text, "no camera picture for %.0f s (time-out %.0f s): ", away,
                      limit);
        st.problem = text + camera.Describe();
    }
    // Held for the two copies only; the snapshot and the file size are taken before it, so a
    // reader does not wait for the disk.
    std::lock_guard<std::mutex> lock(progressMutex_);
    progress_ = p;
    status_ = st;
}

CameraStatus CameraRecorder::Status() const {
    std::lock_guard<std::mutex> lock(progressMutex_);
    CameraStatus st = status_;
    // An empty name shows that UpdateProgress has not run yet, so a status asked for early still
    // names its camera.
    if (st.name.empty()) {
        st.name = settings_.name;
        st.state = "starting";
        st.detail = "starting";
    }
    return st;
}

CameraProgress CameraRecorder::Progress() const {
    std::lock_guard<std::mutex> lock(progressMutex_);
    return progress_;
}

// Drives the recording as a row of short steps, each returning the next phase. The usual way is
// start, run, drain, finish, with back-off between two runs; a failed start goes straight to the
// end.
void CameraRecorder::Run(const std::atomic<bool>& stop) {
    if (limits_.named) TsSetThreadTraceTag(settings_.name.c_str());
    Phase phase = Phase::kStart;
    while (phase != Phase::kEnded) {
        // Written before each step, so its age tells how long the present step has taken. The
        // waits inside the steps are short for that reason too: 200 ms at most for a frame, 50 ms
        // in a back-off.
        heartbeat_ = Clock::now().time_since_epoch().count();
        switch (phase) {
            case Phase::kStart:
                phase = Start();
                break;
            case Phase::kRun:
                phase = RunStep(stop);
                break;
            case Phase::kBackOff:
                phase = BackOffStep(stop);
                break;
            case Phase::kDrain:
                phase = Drain();
                break;
            case Phase::kFinish:
                Finish(stop);
                phase = Phase::kEnded;
                break;
            case Phase::kEnded:
                break;
        }
    }
}

// Finish is not reached after a failure here, so this branch closes the file Build opened and
// fills in the list of files itself. Its result text replaces the one Fail has set.
CameraRecorder::Phase CameraRecorder::Start() {
    const HRESULT hr = graph_.Run();
    if (FAILED(hr)) {
        finished_ = true;
        Fail("cannot run the graph", hr, tstool::kExitFailure);
        summary_.result = "graph failed";
        output_.Finish();
        summary_.files = output_.Files();
        return Phase::kEnded;
    }
    if (limits_.verbose && !camera_.shown.empty()) Say("camera " + camera_.shown);
    started_ = lastProgress_ = Clock::now();
    // With waitCamera the start stays unset: Keep sets it at the first camera picture, and the
    // time limit does not count before that.
    if (!settings_.waitCamera) recordingStarted_ = started_;
    tick_ = FrameTimeUnit(settings_.output);
    return Phase::kRun;
}

bool CameraRecorder::LimitReached() const {
    // A limit of 0 means none. The time is counted from recordingStarted_ and not from the start
    // of the graph, so waiting for the camera does not use it up.
    return (limits_.frames && summary_.frames >= uint64_t(limits_.frames)) ||
           (limits_.seconds > 0 && recordingStarted_ &&
            std::chrono::duration<double>(Clock::now() - *recordingStarted_).count() >=
                limits_.seconds);
}

bool CameraRecorder::CameraTimeoutPassed() const {
    // Covers only the wait for the first picture of the whole recording; a camera that stops later
    // is not ended by it. Without a state from the pin it is never true, because the lack of
    // pictures cannot be seen.
    return cameraKnown_ && !anyCameraPicture_ && settings_.cameraTimeout > 0 &&
           Elapsed() >= settings_.cameraTimeout;
}

std::chrono::milliseconds CameraRecorder::FrameWait() const {
    // Wake at the next second at the latest, so a time label changes on time. Between frames
    // (a few a second, status pictures included) the loop wakes every 200 ms at most, the
    // progress period: each idle wake costs a thread switch per camera.
    const auto now = std::chrono::system_clock::now();
    // At 0.950 s past a second this gives 50 ms and at 0.300 s it gives 700 ms, which the next
    // line cuts to 200. The added millisecond makes an exact second round up to the one after it,
    // so the wait is not 0 there.
    const auto toNextSecond = std::chrono::ceil<std::chrono::milliseconds>(
        std::chrono::ceil<std::chrono::seconds>(now + std::chrono::milliseconds(1)) - now);
    auto wait = std::min(std::chrono::milliseconds(200), toNextSecond);
    if (limits_.seconds > 0 && recordingStarted_) {
        // Not past the --seconds limit either.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            std::chrono::duration<double>(limits_.seconds) - (Clock::now() - *recordingStarted_));
        // With 80 ms left the wait is 80 ms at most. Once the limit has passed, left is negative
        // and the clamp turns it into no wait at all.
        wait = std::clamp(left, std::chrono::milliseconds(0), wait);
    }
    return wait;
}

// Decides whether a frame is recorded and moves its time onto the recording's own line: the time
// before this run is added, the wait for the camera is taken off. Write relies on the changed
// start, so Keep has to come first.
bool CameraRecorder::Keep(TsHost::GrabbedFrame& f) {
    f.start += timeOffset_;
    if (!recordingStarted_) {  // --wait-camera, and no camera picture yet
        // A status picture must not begin the recording while a real one is still awaited.
        if (f.status) return false;
        recordingStarted_ = Clock::now();
        waitShift_ = f.start;
    }
    f.start -= waitShift_;
    // Rounds to the nearest tick, so two frames that would get the same time in the file are found
    // and the later one is left out. With a tick of 400000 (40 ms), starts of 390000 and 410000
    // both give slot 1, and 800000 gives slot 2.
    const auto slot = [this](REFERENCE_TIME t) { return (t + tick_ / 2) / tick_; };
    if (haveLast_ && slot(f.start) <= slot(lastStart_)) return false;
    haveLast_ = true;
    lastStart_ = f.start;
    return true;
}

// Takes one frame that Keep has accepted. A failed write ends in one of three ways: writing goes
// on in another file, it pauses with the camera connected, or writeFailed_ ends the recording at
// the next step.
void CameraRecorder::Write(const TsHost::GrabbedFrame& f) {
    if (writeFailed_ || !bitmap_.Load(f.bytes.data(), f.bytes.size())) return;
    if (writingStopped_) {
        ++notWritten_;
        return;
    }
    // Takes the request and clears it in one operation, so one request makes one cut. It stands
    // after the test for stopped writing, so a request made meanwhile waits for the first frame
    // written again.
    if (newSegment_.exchange(false)) output_.CutAtNextFrame();
    // Before the encoder flips the pixels in place.
    frames_.Offer(bitmap_.Pixels(), bitmap_.Width(), bitmap_.Height(), bitmap_.Width() * 4);
    // Compared after the write: a longer list means this frame began a new file, and the one at
    // index filesBefore - 1 has been finished.
    const size_t filesBefore = output_.Files().size();
    if (!output_.Write(bitmap_.Bitmap(), f.start, std::time(nullptr))) {
        ++writeErrors_;
        ++notWritten_;  // that frame is not in the files
        if (!RecoverWrite()) writeFailed_ = true;
        return;
    }
    if (output_.Files().size() != filesBefore) {
        // A cut: the file before is finished and keeps its size.
        finishedBytes_ += FileSize(output_.Files()[filesBefore - 1].path);
        Say("new file " + output_.Current());
        ApplyRetention();
    }
    // The wait between tries goes back to 1 s only after 100 good frames. An output that resumes
    // and soon fails again therefore keeps its longer wait.
    if (++framesSinceResume_ >= 100) writeBackoff_ = 1;
    ++summary_.frames;
    if (!f.status) ++summary_.cameraFrames;
}

// Run when the first file is open and after each cut, so old files go as new ones come. A file
// that cannot be deleted is only reported; the recording goes on.
void CameraRecorder::ApplyRetention() {
    if (!retention_ || !retention_->Limits().Any()) return;
    std::vector<std::string> failures;
    const auto removed =
        retention_->Apply(output_.IsOpen() ? output_.Current() : "", std::time(nullptr), &failures);
    for (const RetentionPolicy::File& f : removed)
        Say("deleted the old file " + f.path + " (keep-days/keep-size)");
    for (const std::string& path : failures)
        Say("cannot delete the old file " + path, false, LogPriority::kWarning);
}

// Deletes old files one at a time until there is room and returns how many went; 0 tells
// RecoverWrite that nothing has changed and writing on is pointless.
int CameraRecorder::FreeSpace() {
    if (!retention_) return 0;
    const std::string folder = std::filesystem::path(output_.FailedPath()).parent_path().string();
    // Room for two files of the last size, at least 8 MiB, at most a quarter of the disk.
    double want = 8.0 * 1024 * 1024;
    // Uses the file before the last, since the last is the one that may have been cut short by the
    // failure. A finished file of 30 MB asks for 60 MB.
    if (output_.Files().size() >= 2)
        want = std::max(want, 2 * FileSize(output_.Files()[output_.Files().size() - 2].path));
    int deleted = 0;
    for (;;) {
        struct statvfs fs {};
        if (statvfs(folder.empty() ? "." : folder.c_str(), &fs) != 0) break;
        const double total = double(fs.f_blocks) * fs.f_frsize;
        const double free = double(fs.f_bavail) * fs.f_frsize;
        // At least one file has to go before free space is trusted, because a write has just
        // failed whatever the figure says. On a disk of 20 MiB the goal is a quarter, 5 MiB,
        // instead of 8. The loop also ends when no old file is left.
        if (deleted > 0 && free >= std::min(want, total / 4)) break;
        RetentionPolicy::File removed;
        if (!retention_->FreeOldest(output_.IsOpen() ? output_.Current() : "", &removed)) break;
        Say("disk full: deleted the old file " + removed.path, false, LogPriority::kWarning);
        ++deleted;
    }
    return deleted;
}

// True means the recording goes on, either in a new file or with writing paused; false makes the
// failure final. Path and reason are taken first, because resuming or finishing the output may
// change what it reports.
bool CameraRecorder::RecoverWrite() {
    const std::string failed = output_.FailedPath();
    std::string why = CheckOutput(failed, Overwrite::kAlways);
    if (why.empty()) why = WriteFailureText(output_.Failure());
    // Room first, so that finishing the file that failed can still write its end.
    if (FreeSpace() > 0 && output_.Resume(std::time(nullptr))) {
        Say("writing " + failed + " failed: " + why + "; old files deleted, writing on in " +
                output_.Current(),
            true, LogPriority::kWarning);
        framesSinceResume_ = 0;
        return true;
    }
    if (!limits_.keepGoing) return false;
    if (output_.IsOpen()) output_.Finish();  // keeps what the file holds playable
    writingStopped_ = true;
    stopReason_ = why;
    // The first try waits writeBackoff_ as it stands; RetryWrite doubles it after each failure.
    retryAt_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(writeBackoff_));
    char next[64];
    std::snprintf(next, sizeof next, "; next try in %.0f s", writeBackoff_);
    Say("writing " + failed + " failed: " + why + "; writing stopped, the camera stays connected" +
            next,
        true, LogPriority::kError);
    return true;
}

// Called at each step and does nothing until the wait is over. After a first wait of 1 s the next
// ones are 2, 4, 8, 16, 32 and then 60 s. Success leaves the wait as it is; Write resets it once
// enough frames have been written.
void CameraRecorder::RetryWrite() {
    if (!writingStopped_ || Clock::now() < retryAt_) return;
    FreeSpace();
    if (output_.Resume(std::time(nullptr))) {
        writingStopped_ = false;
        framesSinceResume_ = 0;
        Say("writing again: " + output_.Current(), true, LogPriority::kNotice);
        return;
    }
    writeBackoff_ = std::min(writeBackoff_ * 2, 60.0);
    retryAt_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(writeBackoff_));
}

void CameraRecorder::WriteQueued(bool withSeconds) {
    // Asked before each Pop, so a frame beyond the limit stays in the queue and is not taken out
    // and thrown away. Without withSeconds only the frame limit counts: when draining, the time is
    // already up but the frames were grabbed before that.
    const auto more = [&] {
        if (writeFailed_) return false;
        if (withSeconds) return !LimitReached();
        return !limits_.frames || summary_.frames < uint64_t(limits_.frames);
    };
    // A wait of 0 empties the queue without blocking, which suits a graph that has been stopped
    // and adds nothing more.
    while (more() && sink_.Pop(&frame_, std::chrono::milliseconds(0))) {
        ++popped_;
        if (Keep(frame_)) Write(frame_);
    }
}

void CameraRecorder::SayRefused(const CameraSnapshot& camera) {
    std::string why = camera.lastError == READER_ERR_STATUS_NOT_OK
                          ? "the camera refused the request (HTTP status not 200: wrong "
                            "user name, password or stream path?)"
                          : "the camera refused the login";
    // A camera of the user's own asked without credentials (the built-in camera has its
    // built-in ones).
    if (camera_.setUrl && !camera_.setCredentials) why += "; no user name and password were given";
    char next[64];
    // Shows the wait that is about to begin; BackOffStep doubles backoff_ only when that wait is
    // over.
    std::snprintf(next, sizeof next, "; next try in %.0f s", backoff_);
    Say(why + next, false, LogPriority::kWarning);
}

void CameraRecorder::SayRepeated(const CameraSnapshot& camera) {
    const std::string text = TsUtf16ToUtf8(MjpgReaderErrorText(camera.lastError));
    char next[64];
    std::snprintf(next, sizeof next, "; next try in %.0f s", backoff_);
    Say("the camera fails the same way again at once (" +
        (text.empty() ? "code " + std::to_string(camera.lastError) : text) + ")" + next);
}

// One turn of the recording: act on a stop or a limit, keep label and output up to date, take at
// most one frame, then look at the camera. Limits are tested first, so a frame written in one turn
// is counted before the next is taken.
CameraRecorder::Phase CameraRecorder::RunStep(const std::atomic<bool>& stop) {
    if (stop || LimitReached() || writeFailed_) return Phase::kDrain;
    TickLabel();
    RetryWrite();
    if (sink_.Pop(&frame_, FrameWait())) {
        ++popped_;
        if (Keep(frame_)) Write(frame_);
    }
    const CameraSnapshot camera = monitor_.Snapshot();
    cameraKnown_ = camera.known;
    // Looks at the frames written, the earlier runs and the present one, so a restart of the pin's
    // counter cannot bring the camera time-out back.
    anyCameraPicture_ = summary_.cameraFrames || cameraFramesBefore_ || camera.cameraFrames;
    if (CameraTimeoutPassed()) {
        cameraTimedOut_ = true;
        return Phase::kDrain;
    }
    // A picture in this run shows the camera is back, so the next failure starts with a short wait
    // again.
    if (camera.cameraFrames) backoff_ = 1;
    // Once, at the camera's first picture: the graph may stop and run again, so the next step
    // looks at the camera anew.
    if (settings_.cameraSize && !sizeChosen_ && camera.pictureWidth > 0)
        return UseCameraSize(camera) ? Phase::kRun : Phase::kDrain;
    const bool refused = camera.Refused();
    // Check keeps a history and is not asked while the camera refuses the request; a refusal leads
    // to a back-off at once, without waiting for it to repeat.
    if (refused || repeated_.Check(camera, Clock::now())) {
        // Stopped before the queue is emptied, so no frame of this run arrives afterwards and is
        // mixed with the next run, which has another time offset.
        graph_.Stop();
        cameraFramesBefore_ += camera.cameraFrames;
        // What the stopped run grabbed still belongs to the files.
        WriteQueued(true);
        if (refused)
            SayRefused(camera);
        else
            SayRepeated(camera);
        resume_ = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                     std::chrono::duration<double>(backoff_));
        return Phase::kBackOff;
    }
    if (Clock::now() - lastProgress_ > std::chrono::milliseconds(200)) {
        monitor_.Sample();
        UpdateProgress(Elapsed());
        // Where no progress line is shown, a change of the camera's state is told as a message of
        // its own; lastState_ keeps it from being repeated at every update.
        if (!reporter_.ShowsProgress() && camera.known && camera.Describe() != lastState_)
            Say("camera " + camera.Describe());
        lastState_ = camera.Describe();
        lastProgress_ = Clock::now();
    }
    return Phase::kRun;
}

// Sleeps in slices of 50 ms so that a stop, a limit or the camera time-out ends the wait early.
// The graph stands still meanwhile, and the progress is still updated about five times a second.
CameraRecorder::Phase CameraRecorder::BackOffStep(const std::atomic<bool>& stop) {
    if (!stop && !LimitReached() && Clock::now() < resume_ && !CameraTimeoutPassed()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (Clock::now() - lastProgress_ > std::chrono::milliseconds(200)) {
            UpdateProgress(Elapsed());
            lastProgress_ = Clock::now();
        }
        return Phase::kBackOff;
    }
    // Doubled here for the next failure: the waits are 1, 2, 4, 8, 16 and then 30 s until a
    // picture arrives.
    backoff_ = std::min(backoff_ * 2, 30.0);
    if (stop || LimitReached()) return Phase::kDrain;
    if (CameraTimeoutPassed()) {
        cameraTimedOut_ = true;
        return Phase::kDrain;
    }
    // The monitor and the failure counter forget the old run before the new one starts, since the
    // pin counts from the beginning again.
    monitor_.Restart();
    repeated_.Restarted();
    // The new run's times begin at 0, so Keep adds the time gone by, in units of 100 ns: 42.5 s is
    // 425000000. Without it the new frames would seem older than the last one written and be left
    // out.
    timeOffset_ = REFERENCE_TIME(Elapsed() * 1e7);
    const HRESULT hr = graph_.Run();
    if (FAILED(hr)) {
        Fail("cannot run the graph again", hr, tstool::kExitFailure);
        return Phase::kDrain;
    }
    return Phase::kRun;
}

CameraRecorder::Phase CameraRecorder::Drain() {
    // Taken before the stop and the last writes, so the time these need does not count as
    // recording time.
    summary_.seconds = Elapsed();
    graph_.Stop();
    // Frames grabbed before the stop still belong to the recording, up to a frame limit.
    WriteQueued(false);
    return Phase::kFinish;
}

// Closes the output, fills the summary and chooses one result, the first that applies: an earlier
// failure of the toolkit, a failed write, no camera picture, then interrupted or done. The sizes
// are read after the output is finished, when the files have their final length.
void CameraRecorder::Finish(bool stopped) {
    // Finishing after a failed write still closes what was written, so it stays playable.
    const bool whole = output_.Finish();
    summary_.files = output_.Files();
    summary_.bytes = 0;
    for (const SegmentedOutput::File& f : summary_.files) summary_.bytes += FileSize(f.path);
    const CameraSnapshot camera = monitor_.Snapshot();
    summary_.cameraState = camera.Describe();
    summary_.lastError = camera.lastError;
    summary_.dropped = sink_.Lost() + uint64_t(camera.droppedAtPin);
    summary_.size = SizeText(frameWidth_, frameHeight_);
    if (camera.pictureWidth > 0)
        summary_.cameraSize = SizeText(camera.pictureWidth, camera.pictureHeight);
    if (camera.lastError) lastFailure_ = camera.lastError;
    summary_.reconnections = camera.reconnections;
    summary_.lastFailure = lastFailure_;
    summary_.httpStatus = camera.httpStatus;
    summary_.login = camera.login;
    summary_.cameraFps = camera.pictureRate;
    // Set before the last UpdateProgress, so the state left for other threads is "finished".
    finished_ = true;
    UpdateProgress(summary_.seconds);
    frames_.Close();

    // A service's camera makes thousands of files: the first two and the last are named.
    std::string files;
    const size_t count = summary_.files.size();
    for (size_t i = 0; i < count; ++i) {
        // With 10 files the first two are named, then "... 7 more"; i becomes 8 and the loop's own
        // step makes it 9, the last. Up to four files are all named.
        if (count > 4 && i == 2) {
            files += ", ... " + std::to_string(count - 3) + " more";
            i = count - 2;
            continue;
        }
        files += (files.empty() ? "" : ", ") + summary_.files[i].path;
    }
    char counts[160];
    std::snprintf(counts, sizeof counts, "%llu frames (%llu from the camera), %s, %.1f s",
                  static_cast<unsigned long long>(summary_.frames),
                  static_cast<unsigned long long>(summary_.cameraFrames),
                  HumanBytes(summary_.bytes).c_str(), summary_.seconds);
    if (failed_) {
        // The toolkit failed while recording (said then, result and exit status set): what was
        // recorded is kept, and pictures that came before do not make it a recording done.
        Say("stopped after that failure; " + files + ": " + counts, true, LogPriority::kError);
        return;
    }
    if (writeFailed_ || !whole) {
        summary_.result = "write failed";
        // A file that could not even be opened (the next segment's folder went away or was
        // never there, it became read-only) is told as the start's check tells it.
        summary_.writeError = CheckOutput(output_.FailedPath(), Overwrite::kAlways);
        if (summary_.writeError.empty()) summary_.writeError = WriteFailureText(output_.Failure());
        Say("writing " + output_.FailedPath() + " failed: " + summary_.writeError +
                "; stopped after " + counts,
            true, LogPriority::kError);
        summary_.exitStatus = kExitWriteFailed;
        return;
    }
    // A camera that sent pictures is not a camera that is away, even when the frame dropper
    // kept none of them (a slow camera, a short recording): that is said, not exit status 5.
    const LONGLONG received = cameraFramesBefore_ + camera.cameraFrames;
    // A pin that reports no state cannot tell camera pictures from status pictures, so there any
    // written frame counts as a sign of the camera.
    const bool noCamera =
        camera.known ? summary_.cameraFrames == 0 && received == 0 : summary_.frames == 0;
    if (noCamera) {
        summary_.result = "no camera picture";
        const std::string cause = camera.known ? "camera " + camera.Describe() : "";
        Say(std::string(cameraTimedOut_ ? "no camera picture within the camera time-out"
                                        : "no camera picture arrived") +
                (cause.empty() ? "" : " (" + cause + ")") + "; " + files + ": " + counts,
            true, LogPriority::kWarning);
        summary_.exitStatus = kExitNoCamera;
        return;
    }
    // An interruption by the user still ends with the success status; only the result text
    // differs.
    summary_.result = stopped ? "interrupted" : "done";
    std::string keptNone;
    // Reached when the camera did send pictures but none was written, for example 10 pictures with
    // one kept in 25.
    if (camera.known && summary_.cameraFrames == 0) {
        char note[128];
        std::snprintf(note, sizeof note,
                      "; the camera sent %lld pictures, keeping one in %ld kept none of them",
                      static_cast<long long>(received), settings_.every);
        keptNone = note;
    }
    Say(std::string(stopped ? "interrupted, finished " : "done: ") + files + ": " + counts +
        keptNone);
    summary_.exitStatus = tstool::kExitOk;
}
