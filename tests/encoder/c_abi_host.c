/* A host of libTsEncoder's C interface, compiled as C so the header is proved usable from C. */
/* The C interface's header first, so it is shown to stand on its own in C. */
#include "c_abi_host.h"

#include <stddef.h>
#include <stdlib.h>
#include <tsencoder/ts_encoder.h>

/* Row y of a picture of height rows: red above the middle, blue below, in blue, green, red,
 * unused order. */
static void FillRow(uint8_t* row, int width, int height, int y) {
    for (int x = 0; x < width; ++x) {
        uint8_t* px = row + x * 4;
        px[0] = y < height / 2 ? 0 : 255;
        px[1] = 0;
        px[2] = y < height / 2 ? 255 : 0;
        px[3] = 0;
    }
}

/* 320x240 at 0 bits a second stands for TsEncoderInit. */
static int32_t Record(const uint16_t* path, int32_t width, int32_t height, int32_t bitRate,
                      int32_t stride, int frames, uint64_t firstTime, uint64_t step) {
    size_t pitch = (size_t)(stride < 0 ? -stride : stride);
    uint8_t* memory = calloc(pitch, (size_t)height);
    if (!memory) return -1;
    /* Row 0 sits at the start for a positive stride and at the end for a negative one. */
    uint8_t* first = stride < 0 ? memory + pitch * (size_t)(height - 1) : memory;
    /* RGB32 frames are bottom-up: the rows go bottom row first. */
    for (int y = 0; y < height; ++y)
        FillRow(first + (ptrdiff_t)y * stride, width, height, height - 1 - y);

    TsEncoderHandle* encoder = TsEncoderCreate();
    int32_t result = -1;
    int32_t ready = 0;
    if (encoder) {
        ready = width == 320 && height == 240 && bitRate == 0
                    ? TsEncoderInit(encoder, path)
                    : TsEncoderInitSize(encoder, path, width, height, bitRate);
    }
    if (ready == 1) {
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

int32_t RecordBandsFromC(const uint16_t* path, int32_t stride, int frames, uint64_t firstTime,
                         uint64_t step) {
    return Record(path, 320, 240, 0, stride, frames, firstTime, step);
}

int32_t RecordSizedBandsFromC(const uint16_t* path, int32_t width, int32_t height, int32_t bitRate,
                              int32_t stride, int frames, uint64_t firstTime, uint64_t step) {
    return Record(path, width, height, bitRate, stride, frames, firstTime, step);
}
