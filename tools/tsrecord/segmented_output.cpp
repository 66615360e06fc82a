// SegmentedOutput: the recording's files: one, or a new one every S seconds.
#include "segmented_output.h"

#include <tscom/strings.h>

#include <filesystem>

#include "hresult_hex.h"
#include "label_style.h"
#include "output_folders.h"

// Seconds become 100-ns units, the fraction cut off: 2.5 s is 25,000,000.
SegmentedOutput::SegmentedOutput(std::string pattern, double segmentSeconds, bool overwrite)
    : pattern_(std::move(pattern)),
      segment_(REFERENCE_TIME(segmentSeconds * 1e7)),
      overwrite_(overwrite) {}

// Closes a file still open when the caller did not call Finish; after Finish open_ is false and
// nothing is done twice.
SegmentedOutput::~SegmentedOutput() {
    if (open_) Finish();
}

std::string SegmentedOutput::NameFor(std::time_t now, bool replace) {
    const std::string base = FormatTime(pattern_, now);
    const std::filesystem::path path(base);
    const std::string stem = (path.parent_path() / path.stem()).string();
    const std::string ext = path.extension().string();
    std::error_code ec;
    std::string name = base;
    // A link counts as there (symlink_status): it is passed by, never written through.
    for (int n = 2;
         used_.count(name) ||
         (!replace && std::filesystem::exists(std::filesystem::symlink_status(name, ec)));
         ++n)
        name = stem + "-" + std::to_string(n) + ext;
    // The name is taken even if opening the file then fails, so a retry gets another one. With
    // out.mp4 as pattern and no tokens, successive files are out.mp4, out-2.mp4 and out-3.mp4,
    // also when replacing is allowed.
    used_.insert(name);
    return name;
}

bool SegmentedOutput::InitFile(File& file) {
    const int32_t ready =
        encoder_->Init(TsUtf8ToUtf16(file.path), width_, height_, int32_t(bitRate_));
    if (ready == 1) return true;
    // Init can fail without an error code; E_FAIL then keeps the file from counting as whole.
    file.result = FAILED(encoder_->LastError()) ? encoder_->LastError() : E_FAIL;
    return Failed(file, "cannot write " + file.path + " (encoder result " + std::to_string(ready) +
                            ", " + HResultHex(encoder_->LastError()) + ")");
}

bool SegmentedOutput::Failed(const File& file, std::string error) {
    error_ = std::move(error);
    failedPath_ = file.path;
    failure_ = file.result;
    return false;
}

bool SegmentedOutput::WriteFailed() {
    const File& file = files_.back();
    return Failed(file, "writing " + file.path + " failed (" + HResultHex(file.result) + ")");
}

bool SegmentedOutput::Start(std::time_t now, bool replace) {
    File file{NameFor(now, replace)};
    // Done for each file, not once, because tokens in the folder part can name a new folder at a
    // later cut.
    if (!folderRoots_.empty()) {
        if (const std::string problem = MakeOutputFolders(file.path, folderRoots_);
            !problem.empty()) {
            file.result = E_FAIL;
            files_.push_back(file);
            return Failed(file, "cannot write " + file.path + " (" + problem + ")");
        }
    }
    const bool ready = InitFile(file);
    // Added after InitFile, as the list holds a copy that must include the result. A file that
    // could not be opened is listed too.
    files_.push_back(file);
    open_ = ready;
    return ready;
}

void SegmentedOutput::SetFrame(LONG width, LONG height, long bitRate) {
    width_ = width;
    height_ = height;
    bitRate_ = bitRate;
}

bool SegmentedOutput::Restart(LONG width, LONG height, long bitRate) {
    SetFrame(width, height, bitRate);
    if (files_.empty()) return true;
    File& file = files_.back();
    if (open_) encoder_->Finish();
    open_ = false;
    // Takes the dropped frames out of the total: with 100 written, 40 of them in this file, 60
    // remain.
    frames_ -= file.frames;
    file.frames = 0;
    file.result = S_OK;
    // Makes the next Write set origin_ and fileEnd_ afresh.
    anyFrame_ = false;
    // A new encoder: the file's time line begins at its first frame, not after the old one's.
    encoder_ = std::make_unique<TsEncoder::StreamingEncoder>();
    std::error_code ec;
    std::filesystem::remove(file.path, ec);
    open_ = InitFile(file);
    return open_;
}

bool SegmentedOutput::Open(std::time_t now, bool replaceFirst) {
    if (open_ || !files_.empty()) return open_;
    return Start(now, replaceFirst || overwrite_);
}

bool SegmentedOutput::CloseCurrent() {
    if (!open_) return true;
    open_ = false;
    encoder_->Finish();
    files_.back().result = encoder_->LastError();
    if (FAILED(files_.back().result)) return WriteFailed();
    return true;
}

// Cuts stay on a grid from origin_, however late a frame comes: with origin_ at 5 s, segments of
// 10 s and a frame at 37 s, fileEnd_ becomes 5 + (32 / 10 + 1) * 10 = 45 s by integer division.
// Without segments fileEnd_ is INT64_MAX.
bool SegmentedOutput::Write(Gdiplus::Bitmap& frame, REFERENCE_TIME start, std::time_t now) {
    if (!open_) return false;
    if (!anyFrame_) {
        anyFrame_ = true;
        origin_ = start;
        fileEnd_ = segment_ > 0 ? origin_ + segment_ : INT64_MAX;
    } else if (cutPending_) {
        cutPending_ = false;
        origin_ = start;
        fileEnd_ = segment_ > 0 ? origin_ + segment_ : INT64_MAX;
        if (!CloseCurrent() || !Start(now, overwrite_)) return false;
    } else if (segment_ > 0 && start >= fileEnd_) {
        // The next cut after start; a pause of the camera longer than a segment makes no empty
        // files in between.
        fileEnd_ = origin_ + ((start - origin_) / segment_ + 1) * segment_;
        // If the old file does not close well, the next is not opened here; Resume does that. The
        // cut time has already moved on by then.
        if (!CloseCurrent() || !Start(now, overwrite_)) return false;
    }
    encoder_->EncodeFrame(frame, uint64_t(start));
    if (FAILED(encoder_->LastError())) {
        files_.back().result = encoder_->LastError();
        return WriteFailed();
    }
    // Counted only after the encoder took the frame, so a failed one is in neither count.
    ++files_.back().frames;
    ++frames_;
    return true;
}

bool SegmentedOutput::Resume(std::time_t now) {
    // The result is ignored, since a failure here must not keep the next file from opening.
    // origin_ and fileEnd_ stay, so the cuts keep their times.
    if (open_) CloseCurrent();
    return Start(now, overwrite_);
}

bool SegmentedOutput::Finish() {
    // CloseCurrent is true when nothing is open, so the other two tests catch a recording without
    // files and a last file that failed earlier.
    return CloseCurrent() && !files_.empty() && SUCCEEDED(files_.back().result);
}
