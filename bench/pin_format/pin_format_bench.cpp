// What a recorded camera picture pays for travelling as RGB rather than as YUV 4:2:0: the camera
// decode into packed BGR against one into 4:2:0 planes (no colour conversion, no chroma
// upsampling), and an RGB32 -> 4:2:0 conversion with libswscale (bicubic chroma: what the Media
// Foundation layer's H.264 encoder used before its own row converter). The camera pictures are made
// by ffmpeg (testsrc2, JPEG q 5, 4:2:0) when the program starts. Run: build/bin/pin_format_bench
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "camera_picture.h"

namespace {

// The camera picture decoded at its own size into packed BGR (the camera filter's RGB frame).
void BM_DecodeToBgr(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const auto& jpeg = tsbench::CameraPicture(width, height);
    if (jpeg.empty()) return state.SkipWithError("ffmpeg made no picture");
    tjhandle handle = tjInitDecompress();
    std::vector<uint8_t> out(size_t(width) * height * 3);
    for (auto _ : state) {
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), width, 0, height, TJPF_BGR,
                          0) != 0)
            return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
}

// The same picture decoded into 4:2:0 planes, what a YUV media type would carry.
void BM_DecodeToYuv420(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const auto& jpeg = tsbench::CameraPicture(width, height);
    if (jpeg.empty()) return state.SkipWithError("ffmpeg made no picture");
    tjhandle handle = tjInitDecompress();
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uint8_t> y(size_t(width) * height), u(size_t(cw) * ch), v(size_t(cw) * ch);
    unsigned char* planes[3] = {y.data(), u.data(), v.data()};
    int strides[3] = {width, cw, cw};
    for (auto _ : state) {
        if (tjDecompressToYUVPlanes(handle, jpeg.data(), jpeg.size(), planes, width, strides,
                                    height, 0) != 0)
            return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(y.data());
    }
    tjDestroy(handle);
}

// libswscale's conversion of one RGB32 picture to 4:2:0.
void BM_SwscaleRgb32ToYuv420(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height,
                                     AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (!sws) return state.SkipWithError("no converter");
    std::vector<uint8_t> rgb(size_t(width) * height * 4);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 + (i >> 10));
    const int cw = (width + 1) / 2, ch = (height + 1) / 2;
    std::vector<uint8_t> y(size_t(width) * height), u(size_t(cw) * ch), v(size_t(cw) * ch);
    const uint8_t* src[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int srcStride[4] = {width * 4, 0, 0, 0};
    uint8_t* dst[4] = {y.data(), u.data(), v.data(), nullptr};
    int dstStride[4] = {width, cw, cw, 0};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, height, dst, dstStride);
        benchmark::DoNotOptimize(y.data());
    }
    sws_freeContext(sws);
}

#define TS_SIZES             \
    Args({320, 240})         \
        ->Args({640, 480})   \
        ->Args({1280, 720})  \
        ->Args({1920, 1080}) \
        ->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_DecodeToBgr)->TS_SIZES;
BENCHMARK(BM_DecodeToYuv420)->TS_SIZES;
BENCHMARK(BM_SwscaleRgb32ToYuv420)->TS_SIZES;

}  // namespace

BENCHMARK_MAIN();
