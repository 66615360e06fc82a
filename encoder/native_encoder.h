// NativeEncoder: raw RGB32 frames (320x240 unless set) with caller-given times into one H.264 file.
#pragma once

#include <tscom/types.h>
#include <tsmf/sink_writer.h>

namespace TsEncoder {

// Writes frames through the sink writer: 25 fps nominal, progressive, square pixels, H.264 of
// width x height at bitRate; 320x240 at 800 kbit/s unless the creator sets other values before
// InitiatlizeEncoder. The container follows the extension of fname.
// Calling order: construct, write fname (and the size), InitiatlizeEncoder, WriteFrame per
// frame, FinishEncoding. No threads, no locks: one thread at a time per object.
class NativeEncoder {
  public:
    NativeEncoder() = default;
    // Finishes an encoder that still writes or still holds its platform start-up, so the file
    // is complete and nothing stays behind.
    ~NativeEncoder();
    NativeEncoder(const NativeEncoder&) = delete;
    NativeEncoder& operator=(const NativeEncoder&) = delete;

    // Starts the platform and sets up the writer for fname. 1: ready for frames; 0: no writer
    // could be set up (the platform stays started until FinishEncoding); negative: the failure
    // of the platform start-up. An encoder that already writes is finished first.
    int InitiatlizeEncoder();
    // Creates the writer for fname with its one video stream and begins writing. On success
    // *ppWriter holds one reference; on any failure it is null. The result is the HRESULT of
    // the last step performed, and 0 when the platform gave no writer at all.
    HRESULT InitializeSinkWriter(IMFSinkWriter** ppWriter, DWORD* pStreamIndex);
    // Writes one frame: height rows of width * 4 bytes from p (240 rows of 1,280 bytes, 307,200
    // bytes, at the default size), read during the call only and never written. TimeStamp and
    // FrameDuration (100-ns units) become the sample's time and duration bit for bit. A frame that
    // cannot be written is dropped. Always 0.
    int WriteFrame(const UINT32* p, UINT64 TimeStamp, UINT64 FrameDuration);
    // The inner step: one buffer and one sample for the frame. S_OK without a writer (nothing
    // written); otherwise the HRESULT of the last step performed.
    HRESULT WriteFrame(IMFSinkWriter* pWriter, DWORD streamIndex, const LONGLONG& rtStart,
                       const LONGLONG& rtDuration, const UINT32* pImageData);
    // Finalises the file if a writer is held, releases it, and ends this encoder's platform
    // start-up when one is outstanding. Always 0.
    int FinishEncoding();
    // The first failure since the last InitiatlizeEncoder: of the platform start-up, of setting
    // up the writer, of writing a frame, or of finalising the file. S_OK while none failed.
    HRESULT LastError() const { return firstFailure; }
    // Records a failure found by the encoder's creator (a refused path or frame) for LastError,
    // unless an earlier one is kept.
    void KeepFailure(HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(firstFailure)) firstFailure = hr;
    }

    // The default bit rate for a frame size: 800 kbit/s at 320x240, scaled with the pixel count
    // (800,000 x width x height / 76,800, rounded down) and at most 8 Mbit/s. 0 for a size
    // outside 1..8192 on either side.
    static UINT32 DefaultBitRate(UINT32 frameWidth, UINT32 frameHeight);
    static constexpr UINT32 kMaxDimension = 8192;

    // The output path, NUL-terminated; written by the encoder's creator.
    WCHAR fname[256] = {};
    // The frame size and average bit rate (bits per second); written by the encoder's creator
    // before InitiatlizeEncoder, which refuses a size outside 1..kMaxDimension or a bit rate of 0
    // (0, E_INVALIDARG) before the platform is asked for anything.
    UINT32 width = 320;
    UINT32 height = 240;
    UINT32 bitRate = 800000;

  private:
    IMFSinkWriter* pSinkWriter = nullptr;  // one counted reference while writing
    DWORD sinkStreamIndex = 0;
    bool startupOutstanding = false;  // MFStartup made by this encoder and not yet ended
    HRESULT firstFailure = S_OK;      // see LastError
};

}  // namespace TsEncoder
