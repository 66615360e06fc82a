/* C interface of libTsEncoder: RGB32 frames with caller-given times to an H.264 file. */
#ifndef TSENCODER_TS_ENCODER_H
#define TSENCODER_TS_ENCODER_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(TSENCODER_BUILDING)
#define TSENCODER_API __declspec(dllexport)
#else
#define TSENCODER_API __declspec(dllimport)
#endif
#else
#define TSENCODER_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One encoder for one output file at a time. The functions run on the calling thread; one thread
 * at a time per handle. None of them prints or aborts; a null handle is refused (see each). */
typedef struct TsEncoderHandle TsEncoderHandle;

/* The output path's capacity in UTF-16 units, its terminating NUL included: a path takes at most
 * TS_ENCODER_PATH_CAPACITY - 1 units. */
#define TS_ENCODER_PATH_CAPACITY 256

/* A new encoder with no file yet; null only when memory ran out. The caller owns it and frees it
 * with TsEncoderDestroy. */
TSENCODER_API TsEncoderHandle* TsEncoderCreate(void);

/* Starts a file at fnameRoot, a NUL-terminated UTF-16 path used whole (the container follows its
 * extension: .mp4, .mov, .mkv, .avi, .ts, .h264; nothing is appended), first finishing the file
 * of an earlier TsEncoderInit. 1: ready for frames; 0: no file could be set up (also for a null
 * handle, a null or empty path, or one of TS_ENCODER_PATH_CAPACITY UTF-16 units or more, which
 * create nothing);
 * negative: the platform's start-up failed. The path is read during the call only. */
TSENCODER_API int32_t TsEncoderInit(TsEncoderHandle* encoder, const uint16_t* fnameRoot);

/* The same as TsEncoderInit, for frames of width x height pixels (1 to 8192 each; H.264 takes
 * even sizes only) at bitRate bits per second on average, or TsEncoderDefaultBitRate of the size
 * when bitRate is 0. TsEncoderInit is this call with 320, 240 and 800000. A size out of range or
 * a negative bit rate gives 0 and creates nothing (0x80070057 from TsEncoderLastError); a size
 * the encoder cannot take (odd) gives 0 with 0xC00D36B4. */
TSENCODER_API int32_t TsEncoderInitSize(TsEncoderHandle* encoder, const uint16_t* fnameRoot,
                                        int32_t width, int32_t height, int32_t bitRate);

/* The bit rate a file of width x height gets by default: 800000 at 320x240, scaled with the
 * pixel count (800000 * width * height / 76800, rounded down) and at most 8000000; 0 for a size
 * out of range. */
TSENCODER_API int32_t TsEncoderDefaultBitRate(int32_t width, int32_t height);

/* Writes one frame of the size the file was started with (240 rows of 320 pixels unless
 * TsEncoderInitSize said otherwise), 4 bytes a pixel in the order blue, green, red and one byte
 * without colour: row r at firstRow + r * stride bytes (a negative stride walks up in memory;
 * its magnitude is at least 4 * width). RGB32 frames are bottom-up: row 0 is the bottom row of the
 * picture, so a top-down image is passed with firstRow at its last row and a negative stride (or
 * flipped first, as the managed StreamingEncoder does). TimeStamp is the frame's presentation time
 * and FrameDuration its duration, both in 100-ns units, taken bit for bit. The rows are read during
 * the call only and never written. Before TsEncoderInit, after one that gave no file, and after
 * TsEncoderFinish nothing is written. A frame that cannot be written is missing from the file and
 * the next one is tried normally; TsEncoderLastError tells. */
TSENCODER_API void TsEncoderWriteRows(TsEncoderHandle* encoder, const void* firstRow,
                                      int32_t stride, uint64_t TimeStamp, uint64_t FrameDuration);

/* Completes the file; the file is whole only after this call. */
TSENCODER_API void TsEncoderFinish(TsEncoderHandle* encoder);

/* S_OK (0) before any TsEncoderInit and while the set-up, every frame's write and, once
 * TsEncoderFinish ran, the finalisation succeeded; otherwise the first failure since the last
 * TsEncoderInit, as an HRESULT: 0x80070070 no space left on the device, 0x8007001D a write fault,
 * 0x800700DF a file size limit, 0x80070003 a missing folder, 0xC00D36C0 a frame whose time stamp
 * is not after the previous one, 0x80070057 a null path or null rows, 0x800700CE a path too
 * long. 0x80004003 (E_POINTER) for a null handle. */
TSENCODER_API int32_t TsEncoderLastError(const TsEncoderHandle* encoder);

/* Finishes a file still being written and frees the encoder; null is accepted. */
TSENCODER_API void TsEncoderDestroy(TsEncoderHandle* encoder);

#ifdef __cplusplus
}
#endif

#endif /* TSENCODER_TS_ENCODER_H */
