// Media type record, video format records, and the major type, subtype and format identifiers.
#pragma once

#ifdef _WIN32
#include <dshow.h>
#include <tscom/com.h>

// The bitmap header of a VIDEOINFOHEADER format block.
#define HEADER(pVideoInfo) (&(((VIDEOINFOHEADER*)(pVideoInfo))->bmiHeader))
#else  // _WIN32

#include <tscom/dib.h>
#include <tscom/guid.h>
#include <tscom/unknown.h>

#include <cstddef>

// Owned by whoever holds the record: pbFormat is task memory (CoTaskMemAlloc) of cbFormat bytes,
// pUnk a counted reference or null. FreeMediaType/DeleteMediaType release them.
struct AM_MEDIA_TYPE {
    // Major type, subtype and formattype are compared as whole GUIDs. formattype alone says which
    // structure pbFormat points to, so test it before casting.
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    // A plain struct copy duplicates this pointer and pbFormat without a new reference or a new
    // block. Releasing both records would then release one reference twice and free one block
    // twice.
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};
// These numbers assume 8-byte pointers: formattype ends at 60, four bytes of padding bring pUnk to
// 64, and four more after cbFormat bring pbFormat to 80. A build with 4-byte pointers stops here.
static_assert(sizeof(AM_MEDIA_TYPE) == 88);
static_assert(offsetof(AM_MEDIA_TYPE, formattype) == 44 && offsetof(AM_MEDIA_TYPE, pUnk) == 64 &&
              offsetof(AM_MEDIA_TYPE, cbFormat) == 72 && offsetof(AM_MEDIA_TYPE, pbFormat) == 80);

// BITMAPINFOHEADER, RGBQUAD and BITMAPINFO come from the COM layer, shared with imaging.
#ifndef BI_JPEG
#define BI_JPEG 4u
// The guard tests BI_JPEG alone, so a header that defines BI_JPEG beforehand has to supply BI_PNG
// as well.
#define BI_PNG 5u
#endif

// Bytes per row of a DIB: rows are padded to whole DWORDs.
#define WIDTHBYTES(bits) ((DWORD)(((bits) + 31) & (~31)) / 8)
// A row of 3 pixels at 24 bits is 72 bits; 72 + 31 = 103, masked to 96, gives 12 bytes rather than
// 9. The product is formed in 32 bits, so width times depth plus 31 has to stay below 2^32.
#define DIBWIDTHBYTES(bi) (DWORD) WIDTHBYTES((DWORD)(bi).biWidth*(DWORD)(bi).biBitCount)
// Correct for a positive height only, since the cast turns a negative one into a huge unsigned
// number. DIBSIZE below undoes that.
#define _DIBSIZE(bi) (DIBWIDTHBYTES(bi) * (DWORD)(bi).biHeight)
// A top-down bitmap has a negative height. With 12-byte rows and height -2, _DIBSIZE wraps to 2^32
// - 24, and multiplying by -1 in unsigned arithmetic brings back 24. The argument is expanded
// several times, so it must have no side effects. The result counts pixel rows, not the header or
// palette.
#define DIBSIZE(bi) ((bi).biHeight < 0 ? (-1) * (_DIBSIZE(bi)) : _DIBSIZE(bi))

// The format block that goes with FORMAT_VideoInfo. Palette entries or colour masks may follow
// bmiHeader in the same block, so cbFormat can exceed this structure's size and should be used
// when copying.
struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // In units of 100 ns: 333333 is about 30 frames per second, and 0 means the rate is not given,
    // so check before dividing by it.
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER) == 88);
// Two RECTs and two DWORDs fill 40 bytes, which keeps the 8-byte time aligned without padding and
// puts the bitmap header at 48.
static_assert(offsetof(VIDEOINFOHEADER, AvgTimePerFrame) == 40 &&
              offsetof(VIDEOINFOHEADER, bmiHeader) == 48);

// Shares its first 48 bytes with VIDEOINFOHEADER, then inserts six DWORDs, so bmiHeader lies at 72
// instead of 48. HEADER() must not be used on this structure; it would point at dwInterlaceFlags.
struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    // The shape of the displayed picture, not of one pixel: a 720x576 frame can carry 16 and 9
    // here.
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    // Two names for the same four bytes; writing one changes the other.
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};
static_assert(sizeof(VIDEOINFOHEADER2) == 112);
static_assert(offsetof(VIDEOINFOHEADER2, bmiHeader) == 72);

// An unchecked cast that yields a pointer into the caller's block, not a copy. Confirm
// FORMAT_VideoInfo and a cbFormat of at least 88 first, and don't use the result after the block
// is freed.
#define HEADER(pVideoInfo) (&(((VIDEOINFOHEADER*)(pVideoInfo))->bmiHeader))

// Capability record of IAMStreamConfig::GetStreamCaps for video.
struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    // Step between permitted widths, counted from MinOutputSize: a minimum of 160 with a step of
    // 16 allows 160, 176, 192 and so on up to the maximum.
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    // Intervals are in 100 ns units, so the smallest interval is the highest frame rate: 166666 is
    // about 60 frames per second.
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};
static_assert(sizeof(VIDEO_STREAM_CONFIG_CAPS) == 128);
// The fields before MinFrameInterval end at 100; four bytes of padding align the 64-bit value to
// 104.
static_assert(offsetof(VIDEO_STREAM_CONFIG_CAPS, MinOutputSize) == 60 &&
              offsetof(VIDEO_STREAM_CONFIG_CAPS, MinFrameInterval) == 104 &&
              offsetof(VIDEO_STREAM_CONFIG_CAPS, MinBitsPerSecond) == 120);

#define AnalogVideo_None 0x00000000

// Major types.
DEFINE_GUID(MEDIATYPE_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00);
DEFINE_GUID(MEDIATYPE_Video, 0x73646976, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIATYPE_Audio, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIATYPE_Text, 0x73747874, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIATYPE_Stream, 0xE436EB83, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);

// Subtypes.
DEFINE_GUID(MEDIASUBTYPE_NULL, 0x00000000, 0x0000, 0x0000, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00);
DEFINE_GUID(MEDIASUBTYPE_RGB1, 0xE436EB78, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB4, 0xE436EB79, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB8, 0xE436EB7A, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB565, 0xE436EB7B, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB555, 0xE436EB7C, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB24, 0xE436EB7D, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
DEFINE_GUID(MEDIASUBTYPE_RGB32, 0xE436EB7E, 0x524F, 0x11CE, 0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B,
            0xA7, 0x70);
// Also 32 bits per pixel, like MEDIASUBTYPE_RGB32. The bit count can't tell the two apart; only
// the subtype says that the fourth byte is alpha.
DEFINE_GUID(MEDIASUBTYPE_ARGB32, 0x773C9AC0, 0x3274, 0x11D0, 0xB7, 0x24, 0x00, 0xAA, 0x00, 0x6C,
            0x1A, 0x01);
DEFINE_GUID(MEDIASUBTYPE_ARGB1555, 0x297C55AF, 0xE209, 0x4CB3, 0xB7, 0x57, 0xC7, 0x6D, 0x6B, 0x9C,
            0x88, 0xA8);
DEFINE_GUID(MEDIASUBTYPE_ARGB4444, 0x6E6415E6, 0x5C24, 0x425F, 0x93, 0xCD, 0x80, 0x10, 0x2B, 0x3D,
            0x1C, 0xCA);
// FOURCC subtypes: {fourcc-0000-0010-8000-00AA00389B71}.
DEFINE_GUID(MEDIASUBTYPE_YUY2, 0x32595559, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
// The characters are stored in little-endian order: U, Y, V, Y are the bytes 55 59 56 59, which
// read as 0x59565955.
DEFINE_GUID(MEDIASUBTYPE_UYVY, 0x59565955, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIASUBTYPE_YV12, 0x32315659, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
// Same planar 4:2:0 layout as MEDIASUBTYPE_YV12 except that U comes before V. Mixing them up swaps
// the chroma planes.
DEFINE_GUID(MEDIASUBTYPE_I420, 0x30323449, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
// Describes the same memory layout as MEDIASUBTYPE_I420 under a different GUID, so code that
// accepts one has to compare against both to accept the other.
DEFINE_GUID(MEDIASUBTYPE_IYUV, 0x56555949, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIASUBTYPE_NV12, 0x3231564E, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
// Compressed frames vary in length, so DIBSIZE does not give their byte count; take it from the
// sample's actual data length.
DEFINE_GUID(MEDIASUBTYPE_MJPG, 0x47504A4D, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);
DEFINE_GUID(MEDIASUBTYPE_H264, 0x34363248, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B,
            0x71);

// Format types.
DEFINE_GUID(FORMAT_None, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31,
            0x96);
DEFINE_GUID(FORMAT_VideoInfo, 0x05589F80, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59,
            0x5A);
DEFINE_GUID(FORMAT_VideoInfo2, 0xF72A76A0, 0xEB0A, 0x11D0, 0xAC, 0xE4, 0x00, 0x00, 0xC0, 0xCC, 0x16,
            0xBA);
DEFINE_GUID(FORMAT_WaveFormatEx, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55,
            0x59, 0x5A);
DEFINE_GUID(FORMAT_MPEGVideo, 0x05589F82, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59,
            0x5A);

#endif  // _WIN32
