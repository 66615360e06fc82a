// StreamingEncoder: the encoder library's public class; bitmaps with time stamps to an H.264 file.
#pragma once

#include <tscom/types.h>
#include <tsgdiplus/bitmap.h>

#include <cstdint>
#include <memory>
#include <string>

namespace TsEncoder {

class NativeEncoder;

// One object per output file: Init with the path, EncodeFrame once per frame in presentation
// order, Finish. The file is H.264, 320x240 at 800 kbit/s unless Init is given another frame
// size and bit rate, in the container of the path's
// extension (.mp4, .mov, .mkv, .avi, .ts, .h264); MP4 and MOV survive a crash up to the last
// second. All work runs on the calling thread; one thread at a time per object. Nothing throws.
class TS_EXPORT StreamingEncoder {
  public:
    StreamingEncoder();
    // Finishes an encoder that is still writing, so the file is complete.
    ~StreamingEncoder();
    StreamingEncoder(const StreamingEncoder&) = delete;
    StreamingEncoder& operator=(const StreamingEncoder&) = delete;

    // Starts a file at fnameRoot (UTF-16, used whole; nothing is appended), first finishing the
    // file of an earlier Init. 1: ready; 0: no file could be set up (also for a null or empty
    // path, or one of TS_ENCODER_PATH_CAPACITY (ts_encoder.h) UTF-16 units or more, which create
    // nothing); negative: the platform's start-up failed.
    int32_t Init(const WCHAR* fnameRoot);
    int32_t Init(const std::u16string& fnameRoot);  // an embedded NUL gives 0
    // The same for frames of width x height (1..8192 each; H.264 takes even sizes only) at
    // bitRate bits per second on average, or DefaultBitRate(width, height) when bitRate is 0. A
    // size out of range or a negative bit rate gives 0 and creates nothing.
    int32_t Init(const WCHAR* fnameRoot, int32_t width, int32_t height, int32_t bitRate = 0);
    int32_t Init(const std::u16string& fnameRoot, int32_t width, int32_t height,
                 int32_t bitRate = 0);
    // 800 kbit/s at 320x240, scaled with the pixel count (800,000 x width x height / 76,800) and
    // at most 8 Mbit/s; 0 for a size out of range.
    static int32_t DefaultBitRate(int32_t width, int32_t height);
    // The frame size of the current file (as its Init asked); 320x240 before any Init.
    int32_t FrameWidth() const;
    int32_t FrameHeight() const;
    // Flips bm vertically in place (it stays flipped), hands its rows to the encoder with
    // TimeStamp (100-ns units) and a duration of TimeStamp minus the previous call's time stamp
    // (the first call's: the time stamp itself), and unlocks it. bm must have the frame size of
    // the current file (320x240 unless Init said otherwise) at 32 bits per pixel; any other
    // bitmap is left untouched and no frame is written. Before any Init
    // nothing happens; after a failed Init or Finish nothing is written.
    void EncodeFrame(Gdiplus::Bitmap& bm, uint64_t TimeStamp);
    // Completes the file. Before any Init nothing happens.
    void Finish();
    // Whether the current file is whole so far. S_OK before any Init and while the set-up,
    // every frame's write and, once Finish ran, the finalisation succeeded; otherwise the first
    // failure since the last Init, which Init clears. Failures of the disk are
    // HRESULT_FROM_WIN32 of their Win32 error: no space left 0x80070070 (ERROR_DISK_FULL), a
    // write fault 0x8007001D, a file size limit 0x800700DF (ERROR_FILE_TOO_LARGE). A frame the
    // writer refused (a time stamp not after the previous frame's) also counts: it is missing
    // from the file. Bitmaps outside the frame contract do not count. The signatures above stay
    // as they are; a frame that could not be written is still only missing from the file.
    HRESULT LastError() const;

  private:
    // The rows of the flipped, locked bitmap with the frame's time stamp: the duration back to
    // rtLast, rtLast updated, the rows handed to the encoder.
    void WriteLockedRows(const void* firstRow, INT stride, uint64_t TimeStamp);
    // A bitmap operation failed: kept for LastError, as its frame is missing.
    void KeepBitmapFailure();

    std::unique_ptr<NativeEncoder> nc;  // null until the first Init; replaced by each Init
    int64_t rtLast = 0;                 // the previous EncodeFrame's time stamp; kept across Init
};

// Inline, so that the host's imaging library serves the bitmap and libTsEncoder itself needs no
// GDI+ (a .NET host's System.Drawing brings its own, with the same flat function names).
inline void StreamingEncoder::EncodeFrame(Gdiplus::Bitmap& bm, uint64_t TimeStamp) {
    if (!nc) return;
    // Outside the frame contract: refused before anything is touched, so no read can run past
    // the bitmap's pixels.
    if (INT(bm.GetWidth()) != FrameWidth() || INT(bm.GetHeight()) != FrameHeight() ||
        Gdiplus::GetPixelFormatSize(bm.GetPixelFormat()) != 32) {
        return;
    }
    if (bm.RotateFlip(Gdiplus::RotateNoneFlipY) != Gdiplus::Ok) {
        KeepBitmapFailure();
        return;
    }
    Gdiplus::Rect rect(0, 0, INT(bm.GetWidth()), INT(bm.GetHeight()));
    Gdiplus::BitmapData data{};
    if (bm.LockBits(&rect, Gdiplus::ImageLockModeRead | Gdiplus::ImageLockModeWrite,
                    bm.GetPixelFormat(), &data) != Gdiplus::Ok) {
        KeepBitmapFailure();
        return;
    }
    WriteLockedRows(data.Scan0, data.Stride, TimeStamp);
    bm.UnlockBits(&data);
}

}  // namespace TsEncoder
