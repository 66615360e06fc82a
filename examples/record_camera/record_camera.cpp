// record_camera: records a network camera into an H.264 file with the host library:
// camera -> sample grabber -> StreamingEncoder.   Usage: record_camera URL SECONDS OUTPUT.mp4
#include <tessaro/tessaro.h>
#include <tscom/strings.h>
#include <tsencoder/streaming_encoder.h>
#include <tshost/capture_graph.h>
#include <tshost/filter_loader.h>
#include <tshost/frame_bitmap.h>
#include <tshost/frame_sink.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc != 4) return std::fprintf(stderr, "usage: record_camera URL SECONDS OUT.mp4\n"), 2;
    CoInitialize(nullptr);
    TsRegisterDirectShowClasses();
    long frames = 0;
    {
        // Filters straight from the installed modules folder; the loader outlives them.
        TsHost::FilterLoader loader(TsHost::FilterLoader::DefaultModuleDir());
        ComPtr<IBaseFilter> camera;
        ComPtr<IMjpgClientStream> settings;
        TsHost::FrameSink sink;
        TsHost::CaptureGraph graph;
        if (FAILED(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera)) ||
            FAILED(
                TsHost::FindPin(camera.Get(), PINDIR_OUTPUT).As(IID_IMjpgClientStream, &settings)))
            return std::fprintf(stderr, "record_camera: %s\n", loader.LastError().c_str()), 1;
        // The camera's URL; user, password and stream path keep the module's defaults.
        WCHAR url[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY],
            password[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
        settings->GetSettings(url, user, password, path);
        settings->SetSettings(TsUtf8ToUtf16(argv[1]).c_str(), user, password, path);
        TsEncoder::StreamingEncoder encoder;
        if (FAILED(graph.Build({{camera.Get(), "camera"}}, &sink)) ||
            encoder.Init(TsUtf8ToUtf16(argv[3])) != 1 || FAILED(graph.Run()))
            return std::fprintf(stderr, "record_camera: cannot start (%s)\n",
                                graph.LastError().c_str()),
                   1;
        TsHost::GrabbedFrame frame;
        TsHost::FrameBitmap bitmap;
        const auto end =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(std::atof(argv[2]));
        while (std::chrono::steady_clock::now() < end)
            if (sink.Pop(&frame, std::chrono::milliseconds(100)) &&
                bitmap.Load(frame.bytes.data(), frame.bytes.size())) {
                encoder.EncodeFrame(bitmap.Bitmap(), uint64_t(frame.start));
                ++frames;
            }
        graph.Stop();
        encoder.Finish();
    }
    CoUninitialize();
    std::printf("record_camera: %ld frames written to %s\n", frames, argv[3]);
    return frames > 0 ? 0 : 1;
}
