/* A host of libTsEncoder's C interface, compiled as C so the header is proved usable from C. */
/* The C interface's header first, so it is shown to stand on its own in C. */
#include "c_abi_host.h"

#include <stddef.h>
#include <stdlib.h>
#include <tsencoder/ts_encoder.h>

enum { kWidth = 320, kHeight = 240, kRowBytes = kWidth * 4 };

/* Row y of the picture: red above the middle, blue below, in blue, green, red, unused order. */
static void FillRow(uint8_t* row, int y) {
    for (int x = 0; x < kWidth; ++x) {
        uint8_t* px = row + x * 4;
        px[0] = y < kHeight / 2 ? 0 : 255;
        px[1] = 0;
        px[2] = y < kHeight / 2 ? 255 : 0;
        px[3] = 0;
    }
}

int32_t RecordBandsFromC(const uint16_t* path, int32_t stride, int frames, uint64_t firstTime,
                         uint64_t step) {
    size_t pitch = (size_t)(stride < 0 ? -stride : stride);
    uint8_t* memory = calloc(pitch, kHeight);
    if (!memory) return -1;
    /* Row 0 sits at the start for a positive stride and at the end for a negative one. */
    uint8_t* first = stride < 0 ? memory + pitch * (kHeight - 1) : memory;
    /* RGB32 frames are bottom-up: the rows go bottom row first. */
    for (int y = 0; y < kHeight; ++y) FillRow(first + (ptrdiff_t)y * stride, kHeight - 1 - y);

    TsEncoderHandle* encoder = TsEncoderCreate();
    int32_t result = -1;
    if (encoder && TsEncoderInit(encoder, path) == 1) {
        for (int f = 0; f < frames; ++f) {
            TsEncoderWriteRows(encoder, first, stride, firstTime + (uint64_t)f * step, step);
        }
        TsEncoderFinish(encoder);
        result = TsEncoderLastError(encoder);
    }
    TsEncoderDestroy(encoder);
    free(memory);
    return result;
}
