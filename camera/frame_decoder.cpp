// Camera frame decoding: global memory block, stream, decode (flipped), fit.
#include "frame_decoder.h"

#include <tscom/global_memory.h>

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
        IStream* pStream = nullptr;
        if (CreateStreamOnHGlobal(hBlock, FALSE, &pStream) == S_OK) {
            GpBitmap* decoded = nullptr;
            // The decoder scales by a DCT factor towards the frame size where it can, and
            // writes the rows bottom-up, which is the flip.
            const Status st =
                TsGdipCreateBitmapFromStreamFitFlipped(pStream, width, height, &decoded);
            pStream->Release();
            if (st == Ok && decoded) frame = ToFrame(decoded, width, height);
        }
        GlobalUnlock(hBlock);
    }
    GlobalFree(hBlock);
    return frame;
}

bool JpegPictureSize(const BYTE* pImage, DWORD cbImage, INT* pWidth, INT* pHeight) {
    if (!pImage || !pWidth || !pHeight || cbImage < 4 || pImage[0] != 0xFF || pImage[1] != 0xD8)
        return false;
    // Marker segments up to the first frame header (SOF0..SOF15 but DHT, JPG and DAC); a start
    // of scan before one means there is none.
    DWORD i = 2;
    while (i + 1 < cbImage) {
        if (pImage[i] != 0xFF) return false;
        const BYTE marker = pImage[i + 1];
        if (marker == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        i += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA || i + 1 >= cbImage) return false;
        const DWORD length = (DWORD(pImage[i]) << 8) | pImage[i + 1];
        if (length < 2) return false;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
            // length, precision, height, width
            if (length < 7 || i + 7 > cbImage) return false;
            const INT height = (INT(pImage[i + 3]) << 8) | pImage[i + 4];
            const INT width = (INT(pImage[i + 5]) << 8) | pImage[i + 6];
            if (width == 0 || height == 0) return false;
            *pWidth = width;
            *pHeight = height;
            return true;
        }
        i += length;
    }
    return false;
}
