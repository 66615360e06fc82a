// Imaging benchmarks. The pictures are made by ffmpeg (testsrc2, one frame) when the program
// starts. Run: build/bin/imaging_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <tscamera/frame_decoder.h>
#include <tscamera/status_frame.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "camera_picture.h"
#include "tsgdiplus/gdiplus.h"

using namespace Gdiplus;

namespace {

struct Started {
    Started() {
        GdiplusStartupInput input;
        GdiplusStartup(&token, &input, nullptr);
    }
    ~Started() { GdiplusShutdown(token); }
    ULONG_PTR token = 0;
};

// The bare decode: header, then decode into packed BGR, with the flags the imaging layer uses.
void BM_TurboJpegDecode(benchmark::State& state) {
    const auto& jpeg = tsbench::CameraPicture(int(state.range(0)), int(state.range(1)));
    if (jpeg.empty()) return state.SkipWithError("ffmpeg made no picture");
    tjhandle handle = tjInitDecompress();
    std::vector<BYTE> out(size_t(state.range(0)) * state.range(1) * 3);
    for (auto _ : state) {
        int w, h, sub, cs;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), w, 0, h, TJPF_BGR,
                          TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0)
            return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
    state.SetLabel(std::to_string(jpeg.size()) + " bytes");
}
BENCHMARK(BM_TurboJpegDecode)
    ->Args({320, 240})
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);

// The bare decode with DCT scaling to the camera frame size (what the worker asks for).
void BM_TurboJpegDecodeScaled(benchmark::State& state) {
    const auto& jpeg = tsbench::CameraPicture(int(state.range(0)), int(state.range(1)));
    if (jpeg.empty()) return state.SkipWithError("ffmpeg made no picture");
    tjhandle handle = tjInitDecompress();
    std::vector<BYTE> out(320 * 240 * 3);
    for (auto _ : state) {
        int w, h, sub, cs;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), 320, 0, 240, TJPF_BGR,
                          TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0)
            return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    tjDestroy(handle);
}
BENCHMARK(BM_TurboJpegDecodeScaled)
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);

// The camera worker's per-frame work: global memory block, stream, decode, clone and pixel
// copy (or scaled drawing), flip.
void BM_CameraFrameDecode(benchmark::State& state) {
    Started started;
    const auto& jpeg = tsbench::CameraPicture(int(state.range(0)), int(state.range(1)));
    if (jpeg.empty()) return state.SkipWithError("ffmpeg made no picture");
    for (auto _ : state) {
        GpBitmap* frame = DecodeCameraFrame(jpeg.data(), DWORD(jpeg.size()));
        if (!frame) return state.SkipWithError("decode failed");
        GdipDisposeImage(frame);
    }
}
BENCHMARK(BM_CameraFrameDecode)
    ->Args({320, 240})
    ->Args({640, 480})
    ->Args({1280, 720})
    ->Unit(benchmark::kMicrosecond);

// Both of the above in turn within each iteration, so that the load of a shared machine falls
// on both alike: the counters give each one's mean time and their ratio.
void BM_CameraFrameVsBareDecode(benchmark::State& state) {
    Started started;
    const auto& jpeg = tsbench::CameraPicture(int(state.range(0)), int(state.range(1)));
    if (jpeg.empty()) return state.SkipWithError("ffmpeg made no picture");
    tjhandle handle = tjInitDecompress();
    std::vector<BYTE> out(320 * 240 * 3);
    double bare = 0, camera = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        int w, h, sub, cs;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
        // The same scale the worker's decode picks for the frame size.
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), 320, 0, 240, TJPF_BGR,
                          TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING) != 0)
            return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
        const auto t1 = std::chrono::steady_clock::now();
        GpBitmap* frame = DecodeCameraFrame(jpeg.data(), DWORD(jpeg.size()));
        if (!frame) return state.SkipWithError("decode failed");
        GdipDisposeImage(frame);
        const auto t2 = std::chrono::steady_clock::now();
        bare += std::chrono::duration<double, std::micro>(t1 - t0).count();
        camera += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    tjDestroy(handle);
    const double n = double(state.iterations());
    state.counters["bare_us"] = bare / n;
    state.counters["worker_us"] = camera / n;
    state.counters["ratio"] = camera / bare;
}
BENCHMARK(BM_CameraFrameVsBareDecode)
    ->Args({320, 240})
    ->Args({640, 480})
    ->MinTime(2)
    ->Unit(benchmark::kMicrosecond);

// The DCT scale the worker's decode uses for a camera picture fitted into a frame: the smallest
// of 1/2, 1/4, 1/8 whose picture still covers the fitted size, else full size. The least
// decoding work that gives the frame's pixels without enlarging anything.
void CoveringScale(int width, int height, int frameWidth, int frameHeight, int* outWidth,
                   int* outHeight) {
    int fitWidth = frameWidth, fitHeight = frameHeight;
    if ((long long)width * frameHeight >= (long long)height * frameWidth)
        fitHeight = int(((long long)height * frameWidth + width / 2) / width);
    else
        fitWidth = int(((long long)width * frameHeight + height / 2) / height);
    *outWidth = width;
    *outHeight = height;
    for (int denom : {2, 4, 8}) {
        const int w = (width + denom - 1) / denom, h = (height + denom - 1) / denom;
        if (w >= fitWidth && h >= fitHeight) *outWidth = w, *outHeight = h;
    }
}

// Decode and fit per camera picture against the limit: TurboJPEG's decode at the covering DCT
// scale into a reused BGR buffer (bottom-up, the worker's flags), nothing else. Both run in turn
// within each iteration so that the load of a shared machine falls on both alike. Args: camera
// width, height, frame width, height.
void BM_DecodeFitVsLimit(benchmark::State& state) {
    Started started;
    const int cw = int(state.range(0)), ch = int(state.range(1));
    const int fw = int(state.range(2)), fh = int(state.range(3));
    const auto& jpeg = tsbench::CameraPicture(cw, ch);
    if (jpeg.empty()) return state.SkipWithError("ffmpeg made no picture");
    int sw = 0, sh = 0;
    CoveringScale(cw, ch, fw, fh, &sw, &sh);
    tjhandle handle = tjInitDecompress();
    std::vector<BYTE> out(size_t(sw) * sh * 3);
    double limit = 0, worker = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        int w, h, sub, cs;
        tjDecompressHeader3(handle, jpeg.data(), jpeg.size(), &w, &h, &sub, &cs);
        if (tjDecompress2(handle, jpeg.data(), jpeg.size(), out.data(), sw, 0, sh, TJPF_BGR,
                          TJFLAG_LIMITSCANS | TJFLAG_STOPONWARNING | TJFLAG_BOTTOMUP) != 0)
            return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
        const auto t1 = std::chrono::steady_clock::now();
        GpBitmap* frame = DecodeCameraFrame(jpeg.data(), DWORD(jpeg.size()), fw, fh);
        if (!frame) return state.SkipWithError("decode failed");
        GdipDisposeImage(frame);
        const auto t2 = std::chrono::steady_clock::now();
        limit += std::chrono::duration<double, std::micro>(t1 - t0).count();
        worker += std::chrono::duration<double, std::micro>(t2 - t1).count();
    }
    tjDestroy(handle);
    const double n = double(state.iterations());
    state.counters["limit_us"] = limit / n;
    state.counters["worker_us"] = worker / n;
    state.counters["ratio"] = worker / limit;
    state.SetLabel("scaled decode " + std::to_string(sw) + "x" + std::to_string(sh));
}
void DecodeFitCases(benchmark::internal::Benchmark* b) {
    const int cameras[][2] = {{320, 240}, {640, 480}, {1024, 768}, {1280, 720}, {1920, 1080}};
    const int frames[][2] = {{320, 240}, {640, 480}, {1280, 720}, {1920, 1080}};
    for (const auto& c : cameras) {
        bool own = false;
        for (const auto& f : frames) {
            if (f[0] > c[0] || f[1] > c[1]) continue;
            own = own || (f[0] == c[0] && f[1] == c[1]);
            b->Args({c[0], c[1], f[0], f[1]});
        }
        if (!own) b->Args({c[0], c[1], c[0], c[1]});  // recorded at its own size
    }
}
BENCHMARK(BM_DecodeFitVsLimit)->Apply(DecodeFitCases)->MinTime(1)->Unit(benchmark::kMicrosecond);

// The consumer's side: one frame copied out of a locked 320x240 24-bit bitmap.
void BM_FrameCopyOut(benchmark::State& state) {
    Started started;
    GpBitmap* frame = nullptr;
    GdipCreateBitmapFromScan0(320, 240, 0, PixelFormat24bppRGB, nullptr, &frame);
    std::vector<BYTE> out(CAMERA_FRAME_BYTES);
    for (auto _ : state) {
        BitmapData data{};
        GdipBitmapLockBits(frame, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data);
        for (int y = 0; y < 240; ++y)
            std::memcpy(&out[y * 960], static_cast<BYTE*>(data.Scan0) + y * data.Stride, 960);
        GdipBitmapUnlockBits(frame, &data);
        benchmark::DoNotOptimize(out.data());
    }
    GdipDisposeImage(frame);
}
BENCHMARK(BM_FrameCopyOut)->Unit(benchmark::kMicrosecond);

// A status picture with both lines, and the clone that becomes the current frame.
void BM_StatusPicture(benchmark::State& state) {
    Started started;
    GpBitmap* canvas = nullptr;
    GdipCreateBitmapFromScan0(320, 240, 0, PixelFormat24bppRGB, nullptr, &canvas);
    for (auto _ : state) {
        GpBitmap* picture = RenderStatusFrame(canvas, u"Connecting...", u"Connection failed");
        GpBitmap* clone = nullptr;
        GdipCloneBitmapAreaI(0, 0, 320, 240, PixelFormat24bppRGB, picture, &clone);
        GdipDisposeImage(clone);
        GdipDisposeImage(picture);
    }
    GdipDisposeImage(canvas);
}
BENCHMARK(BM_StatusPicture)->Unit(benchmark::kMicrosecond);

// The text overlay's per-frame work on a 320x240 frame: a bitmap over the frame's DIB, a
// graphics context, family, font (12 pt bold), two brushes, measure, box, draw, release.
void BM_OverlayTextCam(benchmark::State& state) {
    Started started;
    const PixelFormat bits = PixelFormat(state.range(0));
    std::vector<BYTE> frame(320 * 240 * 4, 0x40);
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[3];
    } info{};
    info.header.biSize = sizeof(BITMAPINFOHEADER);
    info.header.biWidth = 320;
    info.header.biHeight = 240;
    info.header.biPlanes = 1;
    info.header.biBitCount = WORD(bits);
    info.header.biCompression = BI_RGB;
    for (auto _ : state) {
        GpBitmap* bitmap = nullptr;
        GdipCreateBitmapFromGdiDib(reinterpret_cast<BITMAPINFO*>(&info), frame.data(), &bitmap);
        GpGraphics* graphics = nullptr;
        GdipGetImageGraphicsContext(bitmap, &graphics);
        GpFontFamily* family = nullptr;
        GdipCreateFontFamilyFromName(u"Arial", nullptr, &family);
        GpFont* font = nullptr;
        GdipCreateFont(family, 12, FontStyleBold, UnitPoint, &font);
        GpSolidFill* text = nullptr;
        GpSolidFill* box = nullptr;
        GdipCreateSolidFill(0xFFFF0000, &text);
        GdipCreateSolidFill(0xFF000000, &box);
        RectF layout(25, 25, 0, 0), measured;
        GdipMeasureString(graphics, u"CAM", 3, font, &layout, nullptr, &measured, nullptr, nullptr);
        GdipFillRectangle(graphics, box, measured.X, measured.Y, measured.Width, measured.Height);
        GpStringFormat* format = nullptr;
        GdipStringFormatGetGenericDefault(&format);
        if (GdipDrawString(graphics, u"CAM", -1, font, &layout, format, text) != Ok)
            return state.SkipWithError("draw failed");
        GdipDeleteBrush(box);
        GdipDeleteBrush(text);
        GdipDeleteFont(font);
        GdipDeleteFontFamily(family);
        GdipDeleteGraphics(graphics);
        GdipDisposeImage(bitmap);
    }
}
BENCHMARK(BM_OverlayTextCam)->Arg(24)->Arg(32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
