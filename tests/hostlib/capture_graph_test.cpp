// CaptureGraph with FrameSink grabbing tscam's pictures through the camera and dropper filters:
// in order, and at the camera's own size after connecting the chain anew.
#include <gtest/gtest.h>
#include <tessaro/tessaro.h>
#include <tshost/capture_graph.h>
#include <tshost/capture_size.h>
#include <tshost/filter_loader.h>
#include <tshost/frame_bitmap.h>
#include <tshost/frame_sink.h>

#include <chrono>

#include "host_fixture.h"
#include "host_library_fixture.h"
#include "wait_until.h"

using namespace tstest;
using hostlibtest::ComRuntime;
using hostlibtest::ModuleDir;
using hostlibtest::Pixel;
using TsHost::FrameBitmap;

TEST_F(ComRuntime, CaptureGraphGrabsTheCameraPicturesInOrder) {
    TestCamera tscam({"--fps", "25"});
    ASSERT_TRUE(tscam.Ready()) << tscam.Output();
    TsHost::FilterLoader loader(ModuleDir());
    ComPtr<IBaseFilter> camera, dropper;
    ASSERT_EQ(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera), S_OK);
    ASSERT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &dropper), S_OK);
    ComPtr<IMjpgClientStream> settings;
    ASSERT_EQ(TsHost::FindPin(camera.Get(), PINDIR_OUTPUT).As(IID_IMjpgClientStream, &settings),
              S_OK);
    EXPECT_FALSE(TsHost::FindPin(camera.Get(), PINDIR_INPUT));
    WCHAR url[TS_CAMERA_URL_CAPACITY], user[TS_CAMERA_FIELD_CAPACITY],
        pass[TS_CAMERA_FIELD_CAPACITY], path[TS_CAMERA_FIELD_CAPACITY];
    ASSERT_EQ(settings->GetSettings(url, user, pass, path), S_OK);
    ASSERT_EQ(settings->SetSettings(TsUtf8ToUtf16(tscam.BaseUrl()).c_str(), user, pass, path),
              S_OK);
    ComPtr<IFrameDropper> interval;
    ASSERT_EQ(dropper.As(IID_IFrameDropper, &interval), S_OK);
    interval->SetFrameInterval(1);

    TsHost::FrameSink sink;
    {
        // Wrong way round: the camera has no input pin, and the error names both.
        TsHost::CaptureGraph wrong;
        EXPECT_TRUE(
            FAILED(wrong.Build({{dropper.Get(), "dropper"}, {camera.Get(), "camera"}}, &sink)));
        EXPECT_EQ(wrong.LastError(), "cannot connect the dropper to the camera");
    }
    TsHost::CaptureGraph graph;
    ASSERT_EQ(graph.Build({{camera.Get(), "camera"}, {dropper.Get(), "dropper"}}, &sink), S_OK)
        << graph.LastError();
    ASSERT_EQ(graph.Run(), S_OK);
    // Frames come in time order; within a few seconds one is a camera picture (tscam's red top
    // band, not the blue status picture of the connecting camera).
    TsHost::GrabbedFrame frame;
    TsHost::FrameBitmap bitmap;
    REFERENCE_TIME last = -1;
    bool cameraPicture = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!cameraPicture && std::chrono::steady_clock::now() < deadline) {
        if (!sink.Pop(&frame, std::chrono::milliseconds(100))) continue;
        ASSERT_EQ(frame.bytes.size(), size_t(TsHost::FrameSink::kFrameBytes));
        EXPECT_GE(frame.start, last);
        EXPECT_GE(frame.end, frame.start);
        last = frame.start;
        ASSERT_TRUE(bitmap.Load(frame.bytes.data(), frame.bytes.size()));
        const BYTE* p = Pixel(bitmap, 200, 30);
        cameraPicture = p[2] > 150 && p[1] < 80 && p[0] < 80;
    }
    EXPECT_TRUE(cameraPicture);
    EXPECT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(sink.Refused(), 0u);
}

// A host records a 1920 x 1080 camera at its own size: the camera's size from its status
// interface, the nearest offered size, the chain connected anew, and frames of that size with
// the camera's picture, the label at its place and one frame in three.
TEST_F(ComRuntime, CaptureGraphAtTheCamerasOwnSize) {
    TestCamera tscam({"--fps", "25", "--size", "1920x1080"});
    ASSERT_TRUE(tscam.Ready()) << tscam.Output();
    TsHost::FilterLoader loader(ModuleDir());
    ComPtr<IBaseFilter> camera, overlay, dropper;
    ASSERT_EQ(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera), S_OK);
    ASSERT_EQ(loader.Create(CLSID_TsTextWriter, "TsTextWriter.so", &overlay), S_OK);
    ASSERT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &dropper), S_OK);
    const ComPtr<IPin> capture = TsHost::FindPin(camera.Get(), PINDIR_OUTPUT);
    ComPtr<IMjpgClientStream> settings;
    ComPtr<IMjpgCameraStatus2> status;
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(capture.As(IID_IMjpgClientStream, &settings), S_OK);
    ASSERT_EQ(capture.As(IID_IMjpgCameraStatus2, &status), S_OK);
    ASSERT_EQ(capture.As(IID_IAMStreamConfig, &config), S_OK);
    ASSERT_EQ(settings->SetSettings(TsUtf8ToUtf16(tscam.BaseUrl()).c_str(), u"", u"", u"MJPEG.CGI"),
              S_OK);
    ComPtr<ITextAdditor> label;
    ASSERT_EQ(overlay.As(IID_ITextAdditor, &label), S_OK);
    ASSERT_EQ(label->SetText(u"HD", 1500, 900, 0xFFFFFFFF), S_OK);
    ComPtr<IFrameDropper> interval;
    ASSERT_EQ(dropper.As(IID_IFrameDropper, &interval), S_OK);
    ASSERT_EQ(interval->SetFrameInterval(3), S_OK);

    TsHost::FrameSink sink;
    TsHost::CaptureGraph graph;
    ASSERT_EQ(
        graph.Build(
            {{camera.Get(), "camera"}, {overlay.Get(), "overlay"}, {dropper.Get(), "dropper"}},
            &sink),
        S_OK)
        << graph.LastError();
    LONG width = 0, height = 0;
    WORD bits = 0;
    LONG bytes = 0;
    ASSERT_EQ(graph.GrabbedFrame(&width, &height, &bits, &bytes), S_OK);
    EXPECT_EQ(width, 320);
    EXPECT_EQ(bytes, LONG(FrameBitmap::kRgb24Bytes));

    // The camera's own size, learnt from its first picture.
    ASSERT_EQ(graph.Run(), S_OK);
    LONG cameraWidth = 0, cameraHeight = 0;
    ASSERT_TRUE(WaitUntil(
        [&] {
            status->GetCameraPicture(&cameraWidth, &cameraHeight, nullptr);
            return cameraWidth > 0;
        },
        10000));
    ASSERT_EQ(graph.Stop(), S_OK);
    EXPECT_EQ(cameraWidth, 1920);
    EXPECT_EQ(cameraHeight, 1080);

    LONG chosenWidth = 0, chosenHeight = 0;
    ASSERT_EQ(TsHost::NearestCaptureSize(config.Get(), cameraWidth, cameraHeight, 24, &chosenWidth,
                                         &chosenHeight),
              S_OK);
    EXPECT_EQ(chosenWidth, 1920);
    EXPECT_EQ(chosenHeight, 1080);
    ASSERT_EQ(TsHost::SetCaptureSize(config.Get(), chosenWidth, chosenHeight), S_OK);
    ASSERT_EQ(graph.Reconnect(), S_OK) << graph.LastError();
    ASSERT_EQ(graph.GrabbedFrame(&width, &height, &bits, &bytes), S_OK);
    EXPECT_EQ(width, 1920);
    EXPECT_EQ(height, 1080);
    EXPECT_EQ(bits, 24);
    ASSERT_EQ(bytes, 1920 * 1080 * 3);
    sink.SetFrameBytes(bytes);
    sink.Clear();

    ASSERT_EQ(graph.Run(), S_OK);
    TsHost::GrabbedFrame frame;
    FrameBitmap bitmap(1920, 1080);
    bool cameraPicture = false;
    uint64_t grabbed = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((!cameraPicture || grabbed < 8) && std::chrono::steady_clock::now() < deadline) {
        if (!sink.Pop(&frame, std::chrono::milliseconds(100))) continue;
        ++grabbed;
        ASSERT_EQ(frame.bytes.size(), size_t(bytes));
        if (cameraPicture) continue;
        ASSERT_TRUE(bitmap.Load(frame.bytes.data(), frame.bytes.size()));
        auto at = [&](int x, int y) { return bitmap.Pixels() + (size_t(y) * 1920 + x) * 4; };
        const BYTE* top = at(960, 100);      // tscam's red top band
        const BYTE* bottom = at(960, 1000);  // its green bottom band
        cameraPicture = top[2] > 150 && top[1] < 80 && bottom[1] > 150 && bottom[2] < 80;
        if (!cameraPicture) continue;
        // The label's black box starts at (1500, 900) of the upright picture.
        const BYTE* corner = at(1501, 901);
        EXPECT_LT(corner[0] + corner[1] + corner[2], 30) << "the label's box";
        const BYTE* before = at(1495, 905);
        EXPECT_GT(before[1], 150) << "left of the box: the green band";
        const BYTE* above = at(1505, 895);
        EXPECT_GT(above[1], 150) << "above the box: the green band";
    }
    EXPECT_TRUE(cameraPicture);
    ASSERT_EQ(graph.Stop(), S_OK);
    while (sink.Pop(&frame, std::chrono::milliseconds(0))) ++grabbed;
    EXPECT_EQ(sink.Refused(), 0u);
    // One sample in three of what the pin delivered passed the dropper (give or take the one
    // its count carried over from the first run).
    ComPtr<IMjpgCameraStatus> counts;
    ComPtr<IAMDroppedFrames> delivered;
    ASSERT_EQ(capture.As(IID_IMjpgCameraStatus, &counts), S_OK);
    ASSERT_EQ(capture.As(IID_IAMDroppedFrames, &delivered), S_OK);
    LONGLONG statusFrames = 0;
    LONG cameraFrames = 0;
    ASSERT_EQ(counts->GetStatus(nullptr, nullptr, nullptr, &statusFrames), S_OK);
    ASSERT_EQ(delivered->GetNumNotDropped(&cameraFrames), S_OK);
    const double third = double(cameraFrames + statusFrames) / 3;
    EXPECT_NEAR(double(grabbed + sink.Lost()), third, 1.0);
}
