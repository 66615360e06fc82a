// Test helper program: records the moving pattern through StreamingEncoder in real time, 25
// frames a second, until it is killed or the given number of seconds has passed.
// Usage: ts_encoder_record_helper PATH SECONDS. Prints "recording" once Init succeeded.
#include <tscom/strings.h>
#include <tsencoder/streaming_encoder.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "bitmap_frames.h"
#include "test_pattern.h"

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    TsEncoder::StreamingEncoder encoder;
    if (encoder.Init(TsUtf8ToUtf16(argv[1])) != 1) return 1;
    std::printf("recording\n");
    std::fflush(stdout);
    const int frames = std::atoi(argv[2]) * 25;
    const auto start = std::chrono::steady_clock::now();
    for (int f = 0; f < frames; ++f) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40) * f);
        auto px = tstest::MovingPattern(f);
        auto bm = tstest::WrapPixels(px);
        encoder.EncodeFrame(*bm, uint64_t(f) * 400000);
    }
    encoder.Finish();
    return 0;
}
