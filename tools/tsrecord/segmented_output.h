// SegmentedOutput: the recording's files: one, or a new one every S seconds, named from a
// pattern with strftime tokens, the frames' time line running on across the cuts.
#pragma once

#include <tsencoder/streaming_encoder.h>

#include <cstdint>
#include <ctime>
#include <memory>
#include <set>
#include <string>
#include <vector>

// One encoder for all the files, so each file's first frame takes its duration from the last
// frame of the file before: a cut loses no frame, doubles none and leaves no gap in time.
// Frames keep the recording's time stamps (a later file starts at its first frame's time, as
// with ffmpeg's segment muxer). One thread at a time.
class SegmentedOutput {
  public:
    struct File {
        std::string path;
        uint64_t frames = 0;
        HRESULT result = S_OK;  // the encoder's first failure in this file (S_OK: whole)
    };

    // pattern: the output path, strftime tokens allowed (local time of the file's start).
    // segmentSeconds: length of each file in frame time; 0 for one file. overwrite: an existing
    // file is replaced; otherwise the name gets "-2", "-3", ... before its extension. A name
    // made earlier in this recording is never used again either way.
    SegmentedOutput(std::string pattern, double segmentSeconds, bool overwrite);
    ~SegmentedOutput();
    SegmentedOutput(const SegmentedOutput&) = delete;
    SegmentedOutput& operator=(const SegmentedOutput&) = delete;

    // The frames' size and bit rate (0: the encoder's default for the size) for the files
    // opened from here on; 320x240 until set.
    void SetFrame(LONG width, LONG height, long bitRate);
    // Starts the current file anew at another frame size: what it holds is dropped, the file is
    // made again under its name and the time line begins again at the next frame. Before Open
    // only the size changes. False when the file cannot be made again.
    bool Restart(LONG width, LONG height, long bitRate);
    // Opens the first file, named for now; replaceFirst: an existing file of that name is
    // replaced whatever overwrite says (the user agreed to it). False, with Error() saying why,
    // when it cannot.
    bool Open(std::time_t now, bool replaceFirst = false);
    // Writes one frame (upright RGB32 of the frame size; EncodeFrame flips it) stamped start. A
    // frame at or past the current file's end first finishes that file and opens the next, named
    // for now. False when the next file cannot be opened or the encoder failed.
    bool Write(Gdiplus::Bitmap& frame, REFERENCE_TIME start, std::time_t now);
    // Finishes the current file; false when it is not whole (see Files()).
    bool Finish();
    // After a failed write: finishes what the current file holds (when one is open) and opens
    // the next, named for now, on the same time line. False when it cannot be opened.
    bool Resume(std::time_t now);
    // The next frame starts a new file, and the segments' cuts count from it.
    void CutAtNextFrame() { cutPending_ = true; }
    // Before each file is opened, its missing folders are made inside one of roots (none:
    // nothing is made).
    void MakeFoldersIn(std::vector<std::string> roots) { folderRoots_ = std::move(roots); }
    bool IsOpen() const { return open_; }

    const std::vector<File>& Files() const { return files_; }
    uint64_t Frames() const { return frames_; }
    // The current file's path ("" before Open).
    std::string Current() const { return files_.empty() ? std::string() : files_.back().path; }
    // What failed last ("cannot write PATH (...)", "writing PATH failed (...)"), the file and
    // the encoder's failure code (E_FAIL when it gave none).
    const std::string& Error() const { return error_; }
    const std::string& FailedPath() const { return failedPath_; }
    HRESULT Failure() const { return failure_; }

  private:
    std::string NameFor(std::time_t now, bool replace);
    bool Start(std::time_t now, bool replace);
    // Inits the encoder for file; false with the failure noted in file and the error fields.
    bool InitFile(File& file);
    bool CloseCurrent();
    // Records the failure of file (its path and result, and error as the text of Error());
    // returns false.
    bool Failed(const File& file, std::string error);
    // The same for a failed write of the current file, whose result is set.
    bool WriteFailed();

    std::string pattern_;
    REFERENCE_TIME segment_ = 0;  // 100-ns units; 0: one file
    bool overwrite_ = false;
    // Replaced only by Restart, whose file begins a time line of its own.
    std::unique_ptr<TsEncoder::StreamingEncoder> encoder_ =
        std::make_unique<TsEncoder::StreamingEncoder>();
    LONG width_ = 320, height_ = 240;
    long bitRate_ = 0;
    bool open_ = false;
    bool anyFrame_ = false;
    REFERENCE_TIME origin_ = 0;   // the first frame's time: cuts fall at origin_ + k * segment_
    REFERENCE_TIME fileEnd_ = 0;  // frames from here on go to the next file
    uint64_t frames_ = 0;
    std::vector<File> files_;
    std::set<std::string> used_;
    bool cutPending_ = false;
    std::vector<std::string> folderRoots_;
    std::string error_;
    std::string failedPath_;
    HRESULT failure_ = S_OK;
};
