// ProbePicture: frame decoding and status pictures through the camera worker's code.
#include "probe_picture.h"

#include <tscamera/frame_decoder.h>
#include <tscamera/mjpg_reader.h>
#include <tscamera/status_frame.h>

#include <cstring>

#include "png_writer.h"

using namespace Gdiplus;

namespace {

// The packed 24-bit rows of a frame, first scan line first.
std::vector<BYTE> FrameBytes(GpBitmap* frame) {
    std::vector<BYTE> out;
    BitmapData data{};
    if (GdipBitmapLockBits(frame, nullptr, ImageLockModeRead, PixelFormat24bppRGB, &data) != Ok)
        return out;
    // Rows are copied one at a time because the stride may exceed the pixel bytes: a row 3 pixels
    // wide has 9 bytes but is padded to 12.
    const size_t rowBytes = size_t(data.Width) * 3;
    out.resize(rowBytes * data.Height);
    for (UINT y = 0; y < data.Height; ++y)
        std::memcpy(&out[y * rowBytes], static_cast<BYTE*>(data.Scan0) + ptrdiff_t(y) * data.Stride,
                    rowBytes);
    GdipBitmapUnlockBits(frame, &data);
    return out;
}

}  // namespace

ProbePicture::ProbePicture() {
    GdiplusStartupInput input;
    GdiplusStartup(&token_, &input, nullptr);
    GdipCreateBitmapFromScan0(CAMERA_FRAME_WIDTH, CAMERA_FRAME_HEIGHT, 0, PixelFormat24bppRGB,
                              nullptr, &canvas_);
    // Gives WritePng the state-0 picture to write before any frame or failure arrives. It needs
    // the canvas, which in turn needs GDI+ started.
    ShowStatus(0, 0);
}

ProbePicture::~ProbePicture() {
    // The canvas has to go while GDI+ is still running.
    if (canvas_) GdipDisposeImage(canvas_);
    GdiplusShutdown(token_);
}

// Being static, it cannot rely on an object having started GDI+, so it starts and stops a session
// of its own around the decoding.
std::string ProbePicture::SizeField(const BYTE* image, DWORD length) {
    ULONG_PTR token = 0;
    GdiplusStartupInput input;
    GdiplusStartup(&token, &input, nullptr);
    std::string field = " size=undecodable";
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, length);
    if (block) {
        std::memcpy(GlobalLock(block), image, length);
        GlobalUnlock(block);
        ComPtr<IStream> stream;  // released before the block is freed
        GpBitmap* bitmap = nullptr;
        // FALSE leaves the memory block owned by this function, which frees it below whether or
        // not decoding worked.
        if (CreateStreamOnHGlobal(block, FALSE, stream.ReleaseAndGetAddressOf()) == S_OK) {
            if (GdipCreateBitmapFromStream(stream.Get(), &bitmap) == Ok) {
                UINT width = 0, height = 0;
                GdipGetImageWidth(bitmap, &width);
                GdipGetImageHeight(bitmap, &height);
                field = " size=" + std::to_string(width) + "x" + std::to_string(height);
                GdipDisposeImage(bitmap);
            }
            stream.Reset();
        }
        GlobalFree(block);
    }
    GdiplusShutdown(token);
    return field;
}

void ProbePicture::Frame(const BYTE* image, DWORD length, DWORD errorCode) {
    GpBitmap* frame = DecodeCameraFrame(image, length);
    // An undecodable image replaces the previous picture with the status picture rather than
    // leaving the old frame in place.
    if (!frame) return ShowStatus(4, errorCode);
    current_ = FrameBytes(frame);
    GdipDisposeImage(frame);
}

void ProbePicture::Failure(LONG state, DWORD errorCode) {
    ShowStatus(state, errorCode);
}

void ProbePicture::ShowStatus(LONG state, DWORD errorCode) {
    // Cleared first, so that a failed rendering leaves no picture instead of a stale one, and
    // WritePng then reports it.
    current_.clear();
    GpBitmap* picture = RenderStatusFrame(canvas_, StatusStateText(state),
                                          errorCode ? MjpgReaderErrorText(errorCode) : nullptr);
    if (!picture) return;
    current_ = FrameBytes(picture);
    GdipDisposeImage(picture);
}

bool ProbePicture::WritePng(const std::string& path, std::string* error) {
    // Catches both an empty picture and one of another size; the PNG writer reads a full frame
    // from the pointer without knowing the buffer's length.
    if (current_.size() != CAMERA_FRAME_BYTES) {
        *error = "no picture";
        return false;
    }
    return WriteBottomUpFramePng(path, current_.data(), CAMERA_FRAME_WIDTH, CAMERA_FRAME_HEIGHT,
                                 error);
}
