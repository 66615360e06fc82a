// Shared pieces of the host library suites: the modules folder of the build, the BGRA pixel of a
// converted frame, and a fixture that starts COM with the DirectShow runtime's classes.
#pragma once

#include <gtest/gtest.h>
#include <tsdshow/dshow.h>
#include <tshost/frame_bitmap.h>

#include <cstdlib>
#include <string>

namespace hostlibtest {

inline std::string ModuleDir() {
    const char* dir = std::getenv("TS_MODULE_DIR");
    return dir ? dir : "";
}

// The BGRA pixel at (x, y) of the converted picture, top row first.
inline const BYTE* Pixel(const TsHost::FrameBitmap& bitmap, int x, int y) {
    return bitmap.Pixels() + (size_t(y) * TsHost::FrameBitmap::kWidth + size_t(x)) * 4;
}

class ComRuntime : public ::testing::Test {
  protected:
    void SetUp() override {
        CoInitialize(nullptr);
        TsRegisterDirectShowClasses();
    }
    void TearDown() override { CoUninitialize(); }
};

}  // namespace hostlibtest
