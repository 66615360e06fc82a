// A host built with nothing but `pkg-config --cflags --libs tessaro` against an installed (and
// moved) tree: the COM runtime, the graph classes and the encoder, writing a short file.
#include <tessaro/tessaro.h>
#include <tsdshow/dshow.h>
#include <tsencoder/streaming_encoder.h>

#include <cstdio>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    CoInitialize(nullptr);
    TsRegisterDirectShowClasses();
    IGraphBuilder* graph = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&graph)))) {
        std::fprintf(stderr, "no filter graph\n");
        return 1;
    }
    graph->Release();
    TsEncoder::StreamingEncoder encoder;
    if (encoder.Init(TsUtf8ToUtf16(argv[1])) != 1) return 1;
    std::vector<BYTE> pixels(320 * 240 * 4, 0x80);
    for (int i = 0; i < 10; ++i) {
        Gdiplus::Bitmap bitmap(320, 240, 320 * 4, Gdiplus::PixelFormat32bppRGB, pixels.data());
        encoder.EncodeFrame(bitmap, uint64_t(i) * 400000);
    }
    encoder.Finish();
    CoUninitialize();
    return SUCCEEDED(encoder.LastError()) ? 0 : 1;
}
