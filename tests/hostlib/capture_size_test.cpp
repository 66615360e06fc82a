// NearestCaptureSize and SetCaptureSize: the nearest size the camera filter offers at or below a
// camera's own, and setting it through IAMStreamConfig.
#include <gtest/gtest.h>
#include <tessaro/tessaro.h>
#include <tshost/capture_graph.h>
#include <tshost/capture_size.h>
#include <tshost/filter_loader.h>

#include <string>

#include "host_library_fixture.h"

using hostlibtest::ComRuntime;
using hostlibtest::ModuleDir;

// The nearest size the camera filter offers at or below a camera's own, and setting it.
TEST_F(ComRuntime, NearestCaptureSizeFromTheCapabilities) {
    TsHost::FilterLoader loader(ModuleDir());
    ComPtr<IBaseFilter> camera;
    ASSERT_EQ(loader.Create(CLSID_TsMjpgClient, "TsMjpgClient.so", &camera), S_OK);
    ComPtr<IAMStreamConfig> config;
    ASSERT_EQ(TsHost::FindPin(camera.Get(), PINDIR_OUTPUT).As(IID_IAMStreamConfig, &config), S_OK);
    struct Case {
        LONG width, height;
        WORD bits;
        LONG wantWidth, wantHeight;
    } cases[] = {
        {1920, 1080, 24, 1920, 1080}, {1366, 768, 24, 1366, 768},    // a range's even size
        {1365, 767, 24, 1364, 766},   {5000, 3000, 24, 3840, 2160},  // at most the largest
        {100, 80, 24, 160, 120},                                     // below all: the smallest
        {1280, 720, 32, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        LONG w = 0, h = 0;
        ASSERT_EQ(TsHost::NearestCaptureSize(config.Get(), c.width, c.height, c.bits, &w, &h),
                  S_OK);
        EXPECT_EQ(w, c.wantWidth);
        EXPECT_EQ(h, c.wantHeight);
        ASSERT_EQ(TsHost::SetCaptureSize(config.Get(), w, h, c.bits), S_OK);
        AM_MEDIA_TYPE* mt = nullptr;
        ASSERT_EQ(config->GetFormat(&mt), S_OK);
        const auto& bmi = reinterpret_cast<VIDEOINFOHEADER*>(mt->pbFormat)->bmiHeader;
        EXPECT_EQ(bmi.biWidth, w);
        EXPECT_EQ(bmi.biHeight, h);
        EXPECT_EQ(bmi.biBitCount, c.bits);
        CoTaskMemFree(mt->pbFormat);
        CoTaskMemFree(mt);
    }
    LONG w = 0, h = 0;
    EXPECT_EQ(TsHost::NearestCaptureSize(config.Get(), 640, 480, 16, &w, &h),
              VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(TsHost::SetCaptureSize(config.Get(), 641, 480), VFW_E_INVALIDMEDIATYPE);
    EXPECT_EQ(TsHost::NearestCaptureSize(nullptr, 640, 480, 24, &w, &h), E_POINTER);
}
