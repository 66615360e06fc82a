// The capture pin's capability table.
#include <tscamera/capture_formats.h>

#include <cstdlib>
#include <iterator>

namespace {

// Larger frames than 4K UHD are not offered: one RGB32 sample of 3840 x 2160 is 33 MB already.
constexpr CaptureCapability kCapabilities[] = {
    {320, 240, 320, 240, 0, 0, 24},     {640, 480, 640, 480, 0, 0, 24},
    {1280, 720, 1280, 720, 0, 0, 24},   {1920, 1080, 1920, 1080, 0, 0, 24},
    {2560, 1440, 2560, 1440, 0, 0, 24}, {160, 120, 3840, 2160, 2, 2, 24},
    {320, 240, 320, 240, 0, 0, 32},     {640, 480, 640, 480, 0, 0, 32},
    {1280, 720, 1280, 720, 0, 0, 32},   {1920, 1080, 1920, 1080, 0, 0, 32},
    {2560, 1440, 2560, 1440, 0, 0, 32}, {160, 120, 3840, 2160, 2, 2, 32},
};

// Expects height without its sign. In the stepped range, 1000 x 562 passes, since 1000 - 160 = 840
// and 562 - 120 = 442 are both even; 1001 x 562 fails because 841 leaves a remainder of 1.
bool Describes(const CaptureCapability& cap, LONG width, LONG height, WORD bits) {
    if (cap.wBitCount != bits) return false;
    if (width < cap.lMinWidth || width > cap.lMaxWidth || height < cap.lMinHeight ||
        height > cap.lMaxHeight)
        return false;
    // A fixed size has granularity 0, so it must be settled here, before the modulo below would
    // divide by zero.
    if (cap.lGranularityX == 0) return width == cap.lMinWidth && height == cap.lMinHeight;
    return (width - cap.lMinWidth) % cap.lGranularityX == 0 &&
           (height - cap.lMinHeight) % cap.lGranularityY == 0;
}

}  // namespace

int CaptureCapabilityCount() {
    return int(std::size(kCapabilities));
}

const CaptureCapability* CaptureCapabilityAt(int iIndex) {
    if (iIndex < 0 || iIndex >= CaptureCapabilityCount()) return nullptr;
    return &kCapabilities[iIndex];
}

bool IsCaptureFrameOffered(LONG lWidth, LONG lHeight, WORD wBitCount) {
    // The lowest LONG has no positive counterpart in 32 bits, so it is refused before labs could
    // overflow on it.
    if (lHeight == LONG(0x80000000)) return false;
    const LONG height = std::labs(lHeight);
    for (const CaptureCapability& cap : kCapabilities)
        if (Describes(cap, lWidth, height, wBitCount)) return true;
    return false;
}

DWORD CaptureRowBytes(LONG lWidth, WORD wBitCount) {
    // Rounds the bits up to a multiple of 32: 162 pixels of 24 bits are 3888 bits, rounded up to
    // 3904, so 488 bytes with 2 of padding.
    return ((DWORD(lWidth) * wBitCount + 31) & ~DWORD(31)) / 8;
}

DWORD CaptureFrameBytes(LONG lWidth, LONG lHeight, WORD wBitCount) {
    return CaptureRowBytes(lWidth, wBitCount) * DWORD(std::labs(lHeight));
}
