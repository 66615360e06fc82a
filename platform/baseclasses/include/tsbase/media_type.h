// CMediaType: an AM_MEDIA_TYPE that owns its format block, and the task-memory helpers for
// media types handed across interfaces.
#pragma once

#include <tsdshow/dshow.h>

// Owns its format block (task memory) and a reference to pUnk, if any. Copies are deep.
// Not thread-safe; guard it with the lock of its owner.
class CMediaType : public AM_MEDIA_TYPE {
  public:
    // Empty type: no major type, fixed-size samples of 1 byte, no format.
    CMediaType();
    explicit CMediaType(const GUID* majortype);
    CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr = nullptr);
    CMediaType(const CMediaType& type, HRESULT* phr = nullptr);
    ~CMediaType();

    CMediaType& operator=(const CMediaType& type);
    CMediaType& operator=(const AM_MEDIA_TYPE& type);
    // Same types and the same format bytes.
    BOOL operator==(const CMediaType& type) const;
    BOOL operator!=(const CMediaType& type) const { return !(*this == type); }

    // Deep copy; E_OUTOFMEMORY leaves this type empty.
    HRESULT Set(const CMediaType& type);
    HRESULT Set(const AM_MEDIA_TYPE& type);
    BOOL IsValid() const { return majortype != GUID_NULL; }

    const GUID* Type() const { return &majortype; }
    void SetType(const GUID* ptype) { majortype = *ptype; }
    const GUID* Subtype() const { return &subtype; }
    void SetSubtype(const GUID* ptype) { subtype = *ptype; }
    const GUID* FormatType() const { return &formattype; }
    void SetFormatType(const GUID* pformattype) { formattype = *pformattype; }

    BOOL IsFixedSize() const { return bFixedSizeSamples; }
    BOOL IsTemporalCompressed() const { return bTemporalCompression; }
    ULONG GetSampleSize() const { return IsFixedSize() ? lSampleSize : 0; }
    // A size of 0 makes the samples variable-size.
    void SetSampleSize(ULONG sz);
    void SetVariableSize() { bFixedSizeSamples = FALSE; }
    void SetTemporalCompression(BOOL bCompressed) { bTemporalCompression = bCompressed; }

    BYTE* Format() const { return pbFormat; }
    ULONG FormatLength() const { return cbFormat; }
    // Copies cb bytes as the new format block. FALSE when out of memory.
    BOOL SetFormat(const BYTE* pformat, ULONG length);
    // A fresh zero-filled block of length bytes in place of the old one; null on failure.
    BYTE* AllocFormatBuffer(ULONG length);
    // Grows or shrinks the block, keeping its leading bytes; null on failure (old block kept).
    BYTE* ReallocFormatBuffer(ULONG length);
    void ResetFormatBuffer();

    // Back to the empty type, releasing the format and pUnk.
    void InitMediaType();

    // TRUE when every part that ppartial specifies (non-null GUIDs, a format) matches.
    BOOL MatchesPartial(const CMediaType* ppartial) const;
    // TRUE when the major type, subtype or format type is GUID_NULL (a wildcard).
    BOOL IsPartiallySpecified() const;
};

// Task-memory media types, as IEnumMediaTypes::Next and IPin::ConnectionMediaType hand them out.
// Allocates a copy (the structure and its format block) with CoTaskMemAlloc; null on failure.
AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc);
// Frees the format block and the structure of a type from CreateMediaType. Null is harmless.
void DeleteMediaType(AM_MEDIA_TYPE* pmt);
// Frees the format block and releases pUnk, leaving the structure itself.
void FreeMediaType(AM_MEDIA_TYPE& mt);
// Deep copy into *pmtTarget, whose old contents are not freed. E_OUTOFMEMORY leaves the target
// without a format block.
HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource);

// The RGB subtype that a bitmap header describes (by bit count and compression), or GUID_NULL.
const GUID GetBitmapSubtype(const BITMAPINFOHEADER* pbmiHeader);
// Bytes of a bitmap with this header: rows rounded up to 4 bytes, times the absolute height.
DWORD GetBitmapSize(const BITMAPINFOHEADER* pHeader);
