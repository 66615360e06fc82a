// C interface of libTsEncoder: 320x240 RGB32 frames with caller-given times to an H.264 file.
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
