// C interface of libTsEncoder: RGB32 frames with caller-given times to an H.264 file.
#include <tsencoder/ts_encoder.h>

#include <memory>
#include <new>

#include "encoder_steps.h"
#include "native_encoder.h"

// The C handle: the encoder of the current file, replaced by each TsEncoderInit.
struct TsEncoderHandle {
    std::unique_ptr<TsEncoder::NativeEncoder> nc;
};

// The path arrives as uint16_t units; WCHAR is char16_t, of the same size and representation.
static_assert(sizeof(uint16_t) == sizeof(WCHAR));

TsEncoderHandle* TsEncoderCreate(void) {
    return new (std::nothrow) TsEncoderHandle();
}

int32_t TsEncoderInit(TsEncoderHandle* encoder, const uint16_t* fnameRoot) {
    if (!encoder) return 0;
    return TsEncoder::StartEncoder(encoder->nc, reinterpret_cast<const WCHAR*>(fnameRoot));
}

int32_t TsEncoderInitSize(TsEncoderHandle* encoder, const uint16_t* fnameRoot, int32_t width,
                          int32_t height, int32_t bitRate) {
    if (!encoder) return 0;
    return TsEncoder::StartEncoder(encoder->nc, reinterpret_cast<const WCHAR*>(fnameRoot),
                                   TsEncoder::FrameFormat{width, height, bitRate});
}

int32_t TsEncoderDefaultBitRate(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<int32_t>(TsEncoder::NativeEncoder::DefaultBitRate(
        static_cast<UINT32>(width), static_cast<UINT32>(height)));
}

void TsEncoderWriteRows(TsEncoderHandle* encoder, const void* firstRow, int32_t stride,
                        uint64_t TimeStamp, uint64_t FrameDuration) {
    if (!encoder || !encoder->nc) return;
    TsEncoder::WriteRows(*encoder->nc, firstRow, stride, TimeStamp, FrameDuration);
}

void TsEncoderFinish(TsEncoderHandle* encoder) {
    if (encoder && encoder->nc) encoder->nc->FinishEncoding();
}

int32_t TsEncoderLastError(const TsEncoderHandle* encoder) {
    if (!encoder) return E_POINTER;
    return encoder->nc ? encoder->nc->LastError() : S_OK;
}

// The NativeEncoder's destructor finishes a file still being written.
void TsEncoderDestroy(TsEncoderHandle* encoder) {
    delete encoder;
}
