/* A host of libTsEncoder's C interface, compiled as C. */
#ifndef TESTS_ENCODER_C_ABI_HOST_H
#define TESTS_ENCODER_C_ABI_HOST_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records frames copies of a picture red above the middle and blue below, its rows stride bytes
 * apart, at firstTime, firstTime + step, ... Returns the encoder's last error after finishing,
 * or -1 when no file could be started. */
int32_t RecordBandsFromC(const uint16_t* path, int32_t stride, int frames, uint64_t firstTime,
                         uint64_t step);

/* The same at width x height and bitRate (0: the default), through TsEncoderInitSize. */
int32_t RecordSizedBandsFromC(const uint16_t* path, int32_t width, int32_t height, int32_t bitRate,
                              int32_t stride, int frames, uint64_t firstTime, uint64_t step);

#ifdef __cplusplus
}
#endif

#endif
