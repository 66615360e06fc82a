// The host library: FrameBitmap's conversion, FilterLoader's two ways of creating filters, and
// CaptureGraph with FrameSink grabbing tscam's pictures through the camera and dropper filters.
#include <gtest/gtest.h>
#include <tessaro/tessaro.h>
#include <tshost/capture_graph.h>
#include <tshost/filter_loader.h>
#include <tshost/frame_bitmap.h>
#include <tshost/frame_sink.h>

#include <cstdlib>
#include <filesystem>

#include "host_fixture.h"
#include "temp_registry.h"

using namespace tstest;
using TsHost::FrameBitmap;

namespace {

std::string ModuleDir() {
    const char* dir = std::getenv("TS_MODULE_DIR");
    return dir ? dir : "";
}

// The BGRA pixel at (x, y) of the converted picture, top row first.
const BYTE* Pixel(const FrameBitmap& bitmap, int x, int y) {
    return bitmap.Pixels() + (size_t(y) * FrameBitmap::kWidth + size_t(x)) * 4;
}

class ComRuntime : public ::testing::Test {
  protected:
    void SetUp() override {
        CoInitialize(nullptr);
        TsRegisterDirectShowClasses();
    }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace

TEST(FrameBitmap, TurnsTheBottomUpFrameUprightAndRefusesAShortOne) {
    // Memory row 0 is the picture's bottom row: blue, with one green pixel at its left end; the
    // rest is red.
    std::vector<BYTE> frame(FrameBitmap::kRgb24Bytes);
    for (size_t i = 0; i < frame.size(); i += 3) {
        const bool bottom = i < size_t(FrameBitmap::kWidth) * 3;
        frame[i] = bottom ? 255 : 0;
        frame[i + 1] = 0;
        frame[i + 2] = bottom ? 0 : 255;
    }
    frame[0] = 0;
    frame[1] = 255;
    FrameBitmap bitmap;
    ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
    const BYTE* top = Pixel(bitmap, 5, 0);
    const BYTE* bottom = Pixel(bitmap, 5, FrameBitmap::kHeight - 1);
    const BYTE* corner = Pixel(bitmap, 0, FrameBitmap::kHeight - 1);
    EXPECT_EQ((std::vector<int>{top[0], top[1], top[2], top[3]}),
              (std::vector<int>{0, 0, 255, 255}));
    EXPECT_EQ((std::vector<int>{bottom[0], bottom[1], bottom[2]}), (std::vector<int>{255, 0, 0}));
    EXPECT_EQ((std::vector<int>{corner[0], corner[1], corner[2]}), (std::vector<int>{0, 255, 0}));
    EXPECT_EQ(bitmap.Bitmap().GetWidth(), 320u);
    EXPECT_EQ(bitmap.Bitmap().GetPixelFormat(), Gdiplus::PixelFormat32bppRGB);

    // A short frame or none changes nothing.
    std::vector<BYTE> other(FrameBitmap::kRgb24Bytes - 1, 0x40);
    EXPECT_FALSE(bitmap.Load(other.data(), other.size()));
    EXPECT_FALSE(bitmap.Load(nullptr, FrameBitmap::kRgb24Bytes));
    EXPECT_EQ(Pixel(bitmap, 5, 0)[2], 255);
}

TEST(FrameBitmap, EveryPixelKeepsItsColourAndGetsAnOpaqueFourthByte) {
    // Each pixel of the frame its own colour, so a byte taken from a neighbour shows.
    std::vector<BYTE> frame(FrameBitmap::kRgb24Bytes);
    auto colour = [](int x, int row, int c) { return BYTE(x * 3 + row * 7 + c * 101); };
    for (int row = 0; row < FrameBitmap::kHeight; ++row)
        for (int x = 0; x < FrameBitmap::kWidth; ++x)
            for (int c = 0; c < 3; ++c)
                frame[(size_t(row) * FrameBitmap::kWidth + x) * 3 + c] = colour(x, row, c);
    FrameBitmap bitmap;
    ASSERT_TRUE(bitmap.Load(frame.data(), frame.size()));
    int wrong = 0;
    for (int y = 0; y < FrameBitmap::kHeight; ++y)
        for (int x = 0; x < FrameBitmap::kWidth; ++x) {
            const BYTE* p = Pixel(bitmap, x, y);
            const int row = FrameBitmap::kHeight - 1 - y;  // memory row of display row y
            for (int c = 0; c < 3; ++c) wrong += p[c] != colour(x, row, c);
            wrong += p[3] != 0xFF;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(ComRuntime, FilterLoaderCreatesFromTheFolderOrTheRegistry) {
    {
        TsHost::FilterLoader loader(ModuleDir());
        ComPtr<IBaseFilter> camera, overlay, dropper;
        EXPECT_EQ(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera), S_OK);
        EXPECT_EQ(loader.Create(CLSID_TsTextWriter, "TsTextWriter.so", &overlay), S_OK);
        EXPECT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &dropper), S_OK);
        EXPECT_TRUE(loader.LastError().empty());
        ComPtr<ITextAdditor> label;
        EXPECT_EQ(overlay.As(IID_ITextAdditor, &label), S_OK);
        // The wrong class for the module.
        ComPtr<IBaseFilter> wrong;
        EXPECT_TRUE(FAILED(loader.Create(CLSID_TsDropper, "TsTextWriter.so", &wrong)));
        EXPECT_NE(loader.LastError().find("TsTextWriter.so"), std::string::npos);
    }
    {
        TsHost::FilterLoader loader(ModuleDir() + "/missing");
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &filter), E_FAIL);
        EXPECT_NE(loader.LastError().find("cannot load"), std::string::npos);
        EXPECT_FALSE(filter);
    }
    {
        TempRegistry registry;  // empty: nothing registered
        TsHost::FilterLoader loader;
        ComPtr<IBaseFilter> filter;
        EXPECT_EQ(loader.Create(CLSID_TsDropper, "TsDropper.so", &filter), REGDB_E_CLASSNOTREG);
        EXPECT_NE(loader.LastError().find("TsDropper.so is not registered"), std::string::npos);
    }
    // In the build tree the library finds the modules folder beside its own.
    EXPECT_EQ(std::filesystem::canonical(TsHost::FilterLoader::DefaultModuleDir()),
              std::filesystem::canonical(ModuleDir()));
}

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
