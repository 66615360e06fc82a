/* A C host of TsEncoder.dll linked through an import library: the installed header and one
 * call of the C interface. Exit status 0 when the default bit rate of 320 x 240 is 800 kbit/s. */
#include <stdio.h>
#include <tsencoder/ts_encoder.h>

int main(void) {
    TsEncoderHandle* encoder = TsEncoderCreate();
    const int32_t rate = TsEncoderDefaultBitRate(320, 240);
    printf("TsEncoderCreate %s, TsEncoderDefaultBitRate(320, 240) %d\n", encoder ? "ok" : "null",
           (int)rate);
    TsEncoderDestroy(encoder);
    return encoder && rate == 800000 ? 0 : 1;
}
