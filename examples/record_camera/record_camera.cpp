// record_camera: records a network camera into an H.264 file with the host library, at the
// camera's own picture size: camera -> sample grabber -> StreamingEncoder.
// Usage: record_camera URL SECONDS OUTPUT.mp4 [USER PASSWORD_VARIABLE]
// The password comes from the environment variable named, never from the command line. The exit
// status is 0 only when pictures from the camera were written (not only status pictures).
#include <tessaro/tessaro.h>
#include <tscom/strings.h>
#include <tsencoder/streaming_encoder.h>
#include <tshost/capture_graph.h>
#include <tshost/capture_size.h>
#include <tshost/filter_loader.h>
#include <tshost/frame_bitmap.h>
#include <tshost/frame_sink.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

// Runs the graph until the camera's first picture tells its size (up to 10 s), then sets the
// nearest size the camera filter offers and connects the chain anew. False when no picture came.
bool UseCameraSize(TsHost::CaptureGraph& graph, IPin* capture) {
    ComPtr<IMjpgCameraStatus2> status;
    ComPtr<IAMStreamConfig> config;
    if (FAILED(capture->QueryInterface(IID_IMjpgCameraStatus2, status.AsVoidOut())) ||
        FAILED(capture->QueryInterface(IID_IAMStreamConfig, config.AsVoidOut())) ||
        FAILED(graph.Run()))
        return false;
    LONG width = 0, height = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (width == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        status->GetCameraPicture(&width, &height, nullptr);
    }
    graph.Stop();
    LONG offeredWidth = 0, offeredHeight = 0;
    return width > 0 &&
           SUCCEEDED(TsHost::NearestCaptureSize(config.Get(), width, height, 24, &offeredWidth,
                                                &offeredHeight)) &&
           SUCCEEDED(TsHost::SetCaptureSize(config.Get(), offeredWidth, offeredHeight)) &&
           SUCCEEDED(graph.Reconnect());
}

// Frames written, or -1 after saying what failed. The objects go in reverse order: the graph
// first, the loader (which frees the modules) last.
long Record(const char* url, double seconds, const char* output, const char* userName,
            const char* passwordValue) {
    // Filters straight from the installed modules folder; nothing needs registering.
    TsHost::FilterLoader loader(TsHost::FilterLoader::DefaultModuleDir());
    ComPtr<IBaseFilter> camera;
    ComPtr<IMjpgClientStream> settings;
    const ComPtr<IPin> capture =
        FAILED(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera))
            ? ComPtr<IPin>()
            : TsHost::FindPin(camera.Get(), PINDIR_OUTPUT);
    if (!capture || FAILED(capture.As(IID_IMjpgClientStream, &settings)))
        return std::fprintf(stderr, "record_camera: %s\n", loader.LastError().c_str()), -1;
    // The camera's URL and credentials; without credentials none are sent (the module's
    // built-in ones belong to its built-in camera). The stream path keeps its default.
    WCHAR oldUrl[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY] = {},
                                          password[TS_CAMERA_FIELD_CAPACITY] = {},
                                          path[TS_CAMERA_FIELD_CAPACITY];
    settings->GetSettings(oldUrl, user, password, path);
    const std::u16string wideUser = TsUtf8ToUtf16(userName ? userName : "");
    const std::u16string widePassword = TsUtf8ToUtf16(passwordValue ? passwordValue : "");
    if (wideUser.size() >= TS_CAMERA_FIELD_CAPACITY ||
        widePassword.size() >= TS_CAMERA_FIELD_CAPACITY)
        return std::fprintf(stderr, "record_camera: the user name or password is too long\n"), -1;
    std::copy(wideUser.begin(), wideUser.end() + 1, user);
    std::copy(widePassword.begin(), widePassword.end() + 1, password);
    settings->SetSettings(TsUtf8ToUtf16(url).c_str(), user, password, path);
    SecureZeroMemory(password, sizeof password);

    TsHost::FrameSink sink;
    TsHost::CaptureGraph graph;
    TsEncoder::StreamingEncoder encoder;
    if (FAILED(graph.Build({{camera.Get(), "camera"}}, &sink)))
        return std::fprintf(stderr, "record_camera: %s\n", graph.LastError().c_str()), -1;
    if (!UseCameraSize(graph, capture.Get()))
        std::fprintf(stderr, "record_camera: the camera's size is not known; 320x240\n");
    LONG width = 0, height = 0, frameBytes = 0;
    graph.GrabbedFrame(&width, &height, nullptr, &frameBytes);
    sink.SetFrameBytes(frameBytes);
    sink.Clear();
    TsHost::FrameBitmap bitmap(width, height);
    // The bit rate follows the size (StreamingEncoder::DefaultBitRate).
    if (encoder.Init(TsUtf8ToUtf16(output), width, height) != 1 || FAILED(graph.Run()))
        return std::fprintf(stderr, "record_camera: cannot start %s\n", graph.LastError().c_str()),
               -1;
    std::printf("record_camera: recording %ldx%ld\n", long(width), long(height));
    long frames = 0;
    TsHost::GrabbedFrame frame;
    ComPtr<IMjpgCameraStatus> status;
    capture->QueryInterface(IID_IMjpgCameraStatus, status.AsVoidOut());
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end)
        if (sink.Pop(&frame, std::chrono::milliseconds(100)) &&
            bitmap.Load(frame.bytes.data(), frame.bytes.size())) {
            encoder.EncodeFrame(bitmap.Bitmap(), uint64_t(frame.start));  // 100-ns units
            ++frames;
        }
    graph.Stop();
    encoder.Finish();
    if (FAILED(encoder.LastError()))
        return std::fprintf(stderr, "record_camera: writing failed\n"), -1;
    // Frames of status pictures alone (camera away, login refused) are no recording.
    LONG state = 0;
    DWORD lastError = 0;
    LONGLONG cameraPictures = 0, statusPictures = 0;
    if (!status ||
        FAILED(status->GetStatus(&state, &lastError, &cameraPictures, &statusPictures)) ||
        cameraPictures == 0)
        return std::fprintf(stderr,
                            "record_camera: no picture came from the camera (reader error %lu); "
                            "%ld status pictures written to %s\n",
                            static_cast<unsigned long>(lastError), frames, output),
               -1;
    return frames;
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 6)
        return std::fprintf(stderr,
                            "usage: record_camera URL SECONDS OUT.mp4 [USER PASSWORD_VARIABLE]\n"),
               2;
    const char* password = argc == 6 ? std::getenv(argv[5]) : nullptr;
    if (argc == 6 && !password)
        return std::fprintf(stderr, "record_camera: the variable %s is not set\n", argv[5]), 2;
    CoInitialize(nullptr);
    TsRegisterDirectShowClasses();
    const long frames =
        Record(argv[1], std::atof(argv[2]), argv[3], argc == 6 ? argv[4] : nullptr, password);
    CoUninitialize();
    if (frames > 0) std::printf("record_camera: %ld frames written to %s\n", frames, argv[3]);
    return frames > 0 ? 0 : 1;
}
