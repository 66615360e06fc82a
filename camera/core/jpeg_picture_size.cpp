// JpegPictureSize: the frame header's size, read from the marker segments.
#include "jpeg_picture_size.h"

namespace {

constexpr BYTE kSoi = 0xD8;
constexpr BYTE kSos = 0xDA;
constexpr BYTE kEoi = 0xD9;

bool IsFrameHeader(BYTE marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// Markers that stand alone, without a length: TEM and the restart markers.
bool HasNoLength(BYTE marker) {
    return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7);
}

}  // namespace

bool JpegPictureSize(const BYTE* pImage, DWORD cbImage, LONG* plWidth, LONG* plHeight) {
    if (!pImage || cbImage < 4 || pImage[0] != 0xFF || pImage[1] != kSoi) return false;
    DWORD pos = 2;
    for (;;) {
        if (pos >= cbImage || pImage[pos] != 0xFF) return false;
        while (pos < cbImage && pImage[pos] == 0xFF) ++pos;  // fill bytes before a marker
        if (pos >= cbImage) return false;
        const BYTE marker = pImage[pos++];
        if (HasNoLength(marker)) continue;
        if (marker == kSos || marker == kEoi || marker == kSoi || marker == 0x00) return false;
        if (cbImage - pos < 2) return false;
        const DWORD length = DWORD(pImage[pos]) << 8 | pImage[pos + 1];
        if (length < 2 || cbImage - pos < length) return false;
        if (IsFrameHeader(marker)) {
            // Length (2), precision (1), lines (2), samples per line (2).
            if (length < 7) return false;
            const LONG height = LONG(pImage[pos + 3]) << 8 | pImage[pos + 4];
            const LONG width = LONG(pImage[pos + 5]) << 8 | pImage[pos + 6];
            if (width == 0 || height == 0) return false;
            if (plWidth) *plWidth = width;
            if (plHeight) *plHeight = height;
            return true;
        }
        pos += length;
    }
}
