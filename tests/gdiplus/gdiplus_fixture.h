// Shared pieces of the imaging suites: a started fixture, decoding bytes through an IStream,
// and pixel access.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tsgdiplus/gdiplus.h"

namespace tstest {

class GdiplusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Gdiplus::GdiplusStartupInput input;
        ASSERT_EQ(Gdiplus::GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
    }
    void TearDown() override { Gdiplus::GdiplusShutdown(token_); }
    ULONG_PTR token_ = 0;
};

// Decodes bytes through a stream over movable global memory, as the camera worker does.
// fit > 0 uses the fitting decode.
inline Gdiplus::Status DecodeBytes(const std::vector<BYTE>& bytes, GpBitmap** bitmap,
                                   INT fitWidth = 0, INT fitHeight = 0) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!block) return Gdiplus::OutOfMemory;
    void* p = GlobalLock(block);
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    IStream* stream = nullptr;
    Gdiplus::Status st = Gdiplus::Win32Error;
    if (CreateStreamOnHGlobal(block, FALSE, &stream) == S_OK) {
        st = fitWidth > 0
                 ? Gdiplus::TsGdipCreateBitmapFromStreamFit(stream, fitWidth, fitHeight, bitmap)
                 : Gdiplus::GdipCreateBitmapFromStream(stream, bitmap);
        stream->Release();
    }
    GlobalUnlock(block);
    GlobalFree(block);
    return st;
}

// A copy of a bitmap's pixels as packed 24-bit rows (top row first).
struct Pixels24 {
    UINT width = 0, height = 0;
    std::vector<BYTE> bytes;
    const BYTE* At(UINT x, UINT y) const { return &bytes[(size_t(y) * width + x) * 3]; }
};

inline Pixels24 Read24(GpBitmap* bitmap) {
    Pixels24 out;
    Gdiplus::GdipGetImageWidth(bitmap, &out.width);
    Gdiplus::GdipGetImageHeight(bitmap, &out.height);
    Gdiplus::BitmapData data{};
    if (Gdiplus::GdipBitmapLockBits(bitmap, nullptr, Gdiplus::ImageLockModeRead,
                                    Gdiplus::PixelFormat24bppRGB, &data) != Gdiplus::Ok)
        return out;
    out.bytes.resize(size_t(out.width) * out.height * 3);
    for (UINT y = 0; y < out.height; ++y)
        std::memcpy(&out.bytes[size_t(y) * out.width * 3],
                    static_cast<BYTE*>(data.Scan0) + ptrdiff_t(y) * data.Stride, out.width * 3);
    Gdiplus::GdipBitmapUnlockBits(bitmap, &data);
    return out;
}

// Colour distance: the largest channel difference.
inline int Diff(const BYTE* a, const BYTE* b) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
    return d;
}

}  // namespace tstest
