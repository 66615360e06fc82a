// The uncompressed RGB video types both transform filters accept, and their input bit counts.
#include <tsvideotypes/video_type_rule.h>

// Both checks only read the media type. The first judges its GUIDs and block size, the second its
// bit count without looking at the GUIDs, so passing one does not imply passing the other.
bool IsAcceptedVideoType(const CMediaType& mt) {
    if (*mt.Type() != MEDIATYPE_Video) return false;
    const GUID& sub = *mt.Subtype();
    if (sub != MEDIASUBTYPE_RGB555 && sub != MEDIASUBTYPE_RGB565 && sub != MEDIASUBTYPE_RGB24 &&
        sub != MEDIASUBTYPE_RGB32) {
        return false;
    }
    if (*mt.FormatType() != FORMAT_VideoInfo) return false;
    return mt.FormatLength() >= sizeof(VIDEOINFOHEADER) && mt.Format() != nullptr;
}

bool HasAcceptedBitCount(const CMediaType& mt) {
    // Tested before the cast, so a short block is never read past its end.
    if (mt.FormatLength() < sizeof(VIDEOINFOHEADER) || !mt.Format()) return false;
    WORD bits = HEADER(mt.Format())->biBitCount;
    return bits == 15 || bits == 16 || bits == 24 || bits == 32;
}
