// Camera frame decoding: global memory block, stream, decode, clone, flip.
#include "frame_decoder.h"

#include <tscom/global_memory.h>

#include <cstring>

using namespace Gdiplus;

namespace {

// Copies width x height x 3 bytes row by row from one 24-bit bitmap to another.
bool CopyPixels(GpBitmap* from, GpBitmap* to, INT width, INT height) {
    Rect all(0, 0, width, height);
    BitmapData src{}, dst{};
    if (GdipBitmapLockBits(from, &all, ImageLockModeRead, PixelFormat24bppRGB, &src) != Ok)
        return false;
    bool copied = false;
    if (GdipBitmapLockBits(to, &all, ImageLockModeWrite, PixelFormat24bppRGB, &dst) == Ok) {
        for (INT y = 0; y < height; ++y)
            std::memcpy(static_cast<BYTE*>(dst.Scan0) + ptrdiff_t(y) * dst.Stride,
                        static_cast<const BYTE*>(src.Scan0) + ptrdiff_t(y) * src.Stride,
                        size_t(width) * 3);
        GdipBitmapUnlockBits(to, &dst);
        copied = true;
    }
    GdipBitmapUnlockBits(from, &src);
    return copied;
}

// The decoded picture at the frame size: a clone with its pixels copied in, or, for another
// size, the picture drawn scaled and centred on a black frame.
GpBitmap* ToFrame(GpBitmap* decoded) {
    UINT width = 0, height = 0;
    GdipGetImageWidth(decoded, &width);
    GdipGetImageHeight(decoded, &height);
    GpBitmap* frame = nullptr;
    if (INT(width) == CAMERA_FRAME_WIDTH && INT(height) == CAMERA_FRAME_HEIGHT) {
        if (GdipCloneBitmapAreaI(0, 0, INT(width), INT(height), PixelFormat24bppRGB, decoded,
                                 &frame) != Ok)
            return nullptr;
        if (!CopyPixels(decoded, frame, INT(width), INT(height))) {
            GdipDisposeImage(frame);
            return nullptr;
        }
        return frame;
    }
    if (GdipCreateBitmapFromScan0(CAMERA_FRAME_WIDTH, CAMERA_FRAME_HEIGHT, 0, PixelFormat24bppRGB,
                                  nullptr, &frame) != Ok)
        return nullptr;
    // Fit keeping the aspect ratio; the new bitmap is black already.
    INT fitWidth = CAMERA_FRAME_WIDTH, fitHeight = CAMERA_FRAME_HEIGHT;
    if (LONGLONG(width) * CAMERA_FRAME_HEIGHT >= LONGLONG(height) * CAMERA_FRAME_WIDTH)
        fitHeight = INT((LONGLONG(height) * CAMERA_FRAME_WIDTH + width / 2) / width);
    else
        fitWidth = INT((LONGLONG(width) * CAMERA_FRAME_HEIGHT + height / 2) / height);
    if (fitWidth < 1) fitWidth = 1;
    if (fitHeight < 1) fitHeight = 1;
    GpGraphics* graphics = nullptr;
    Status st = GdipGetImageGraphicsContext(frame, &graphics);
    if (st == Ok)
        st = GdipDrawImageRectI(graphics, decoded, (CAMERA_FRAME_WIDTH - fitWidth) / 2,
                                (CAMERA_FRAME_HEIGHT - fitHeight) / 2, fitWidth, fitHeight);
    if (graphics) GdipDeleteGraphics(graphics);
    if (st != Ok) {
        GdipDisposeImage(frame);
        return nullptr;
    }
    return frame;
}

}  // namespace

GpBitmap* DecodeCameraFrame(const BYTE* pImage, DWORD cbImage) {
    if (!pImage || cbImage == 0) return nullptr;
    HGLOBAL hBlock = GlobalAlloc(GMEM_MOVEABLE, cbImage);
    if (!hBlock) return nullptr;
    void* pBlock = GlobalLock(hBlock);
    GpBitmap* frame = nullptr;
    if (pBlock) {
        std::memcpy(pBlock, pImage, cbImage);
        IStream* pStream = nullptr;
        if (CreateStreamOnHGlobal(hBlock, FALSE, &pStream) == S_OK) {
            GpBitmap* decoded = nullptr;
            // The decoder scales by a DCT factor towards the frame size where it can.
            const Status st = TsGdipCreateBitmapFromStreamFit(pStream, CAMERA_FRAME_WIDTH,
                                                              CAMERA_FRAME_HEIGHT, &decoded);
            pStream->Release();
            if (st == Ok && decoded) {
                frame = ToFrame(decoded);
                if (frame && GdipImageRotateFlip(frame, RotateNoneFlipY) != Ok) {
                    GdipDisposeImage(frame);
                    frame = nullptr;
                }
            }
            if (decoded) GdipDisposeImage(decoded);
        }
        GlobalUnlock(hBlock);
    }
    GlobalFree(hBlock);
    return frame;
}
