// Camera frame decoding: global memory block, stream, decode (flipped), fit.
#include <tscamera/frame_decoder.h>
#include <tscom/global_memory.h>
#include <tscom/unknown.h>

#include <cstring>

using namespace Gdiplus;

namespace {

// The decoded picture, flipped vertically, as a frame of the frame size (flipped alike). A
// picture already at that size in PixelFormat24bppRGB (what the decoder delivers) is the frame
// itself: a clone with its pixels copied in would repeat the same bytes twice more per frame.
// Another size is drawn scaled and centred on a black frame, at the place the upright
// picture's centring takes once flipped. Takes ownership of decoded.
GpBitmap* ToFrame(GpBitmap* decoded, INT frameWidth, INT frameHeight) {
    UINT width = 0, height = 0;
    PixelFormat format = 0;
    GdipGetImageWidth(decoded, &width);
    GdipGetImageHeight(decoded, &height);
    GdipGetImagePixelFormat(decoded, &format);
    GpBitmap* frame = nullptr;
    if (INT(width) == frameWidth && INT(height) == frameHeight) {
        if (format == PixelFormat24bppRGB) return decoded;
        if (GdipCloneBitmapAreaI(0, 0, INT(width), INT(height), PixelFormat24bppRGB, decoded,
                                 &frame) != Ok)
            frame = nullptr;
        GdipDisposeImage(decoded);
        return frame;
    }
    if (GdipCreateBitmapFromScan0(frameWidth, frameHeight, 0, PixelFormat24bppRGB, nullptr,
                                  &frame) != Ok) {
        GdipDisposeImage(decoded);
        return nullptr;
    }
    // Fit keeping the aspect ratio; the new bitmap is black already.
    INT fitWidth = frameWidth, fitHeight = frameHeight;
    if (LONGLONG(width) * frameHeight >= LONGLONG(height) * frameWidth)
        fitHeight = INT((LONGLONG(height) * frameWidth + width / 2) / width);
    else
        fitWidth = INT((LONGLONG(width) * frameHeight + height / 2) / height);
    if (fitWidth < 1) fitWidth = 1;
    if (fitHeight < 1) fitHeight = 1;
    GpGraphics* graphics = nullptr;
    Status st = GdipGetImageGraphicsContext(frame, &graphics);
    if (st == Ok)
        st = TsGdipDrawImageRectAreaI(graphics, decoded, (frameWidth - fitWidth) / 2,
                                      frameHeight - fitHeight - (frameHeight - fitHeight) / 2,
                                      fitWidth, fitHeight);
    if (graphics) GdipDeleteGraphics(graphics);
    GdipDisposeImage(decoded);
    if (st != Ok) {
        GdipDisposeImage(frame);
        return nullptr;
    }
    return frame;
}

}  // namespace

GpBitmap* DecodeCameraFrame(const BYTE* pImage, DWORD cbImage, INT width, INT height) {
    if (!pImage || cbImage == 0 || width <= 0 || height <= 0) return nullptr;
    HGLOBAL hBlock = GlobalAlloc(GMEM_MOVEABLE, cbImage);
    if (!hBlock) return nullptr;
    void* pBlock = GlobalLock(hBlock);
    GpBitmap* frame = nullptr;
    if (pBlock) {
        std::memcpy(pBlock, pImage, cbImage);
        ComPtr<IStream> pStream;
        if (CreateStreamOnHGlobal(hBlock, FALSE, pStream.ReleaseAndGetAddressOf()) == S_OK) {
            GpBitmap* decoded = nullptr;
            // The decoder scales by a DCT factor towards the frame size where it can, and
            // writes the rows bottom-up, which is the flip.
            const Status st =
                TsGdipCreateBitmapFromStreamFitFlipped(pStream.Get(), width, height, &decoded);
            if (st == Ok && decoded) frame = ToFrame(decoded, width, height);
        }
        GlobalUnlock(hBlock);
    }
    GlobalFree(hBlock);
    return frame;
}
