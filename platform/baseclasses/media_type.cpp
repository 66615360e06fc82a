// CMediaType and the task-memory media type helpers.
#include "tsbase/media_type.h"

#include <cstdlib>
#include <cstring>

namespace {

// Manages media types whose format block lives in task memory and whose pUnk is a counted
// reference. CMediaType builds on the free functions: Set, which copy construction and assignment
// go through, releases the old contents with FreeMediaType and refills them with CopyMediaType.
// ClearType overwrites both pointers without releasing them, so it may run only on a new structure
// or one just freed. Two further functions derive an RGB subtype and a byte size from a bitmap
// header.
void ClearType(AM_MEDIA_TYPE* mt) {
    std::memset(mt, 0, sizeof(AM_MEDIA_TYPE));
    mt->lSampleSize = 1;
    mt->bFixedSizeSamples = TRUE;
}

}  // namespace

CMediaType::CMediaType() {
    ClearType(this);
}

CMediaType::CMediaType(const GUID* type) {
    ClearType(this);
    majortype = *type;
}

CMediaType::CMediaType(const AM_MEDIA_TYPE& type, HRESULT* phr) {
    // Set frees whatever the pointers hold, so they must be null before it runs.
    ClearType(this);
    HRESULT hr = Set(type);
    if (FAILED(hr) && phr) *phr = hr;
}

CMediaType::CMediaType(const CMediaType& type, HRESULT* phr)
    : CMediaType(static_cast<const AM_MEDIA_TYPE&>(type), phr) {}

CMediaType::~CMediaType() {
    FreeMediaType(*this);
}

CMediaType& CMediaType::operator=(const CMediaType& type) {
    Set(type);
    return *this;
}

CMediaType& CMediaType::operator=(const AM_MEDIA_TYPE& type) {
    Set(type);
    return *this;
}

// Sample size, the fixed-size and compression flags and pUnk are not compared. With equal non-zero
// lengths, a block missing on one side only makes the types different.
BOOL CMediaType::operator==(const CMediaType& rt) const {
    return majortype == rt.majortype && subtype == rt.subtype && formattype == rt.formattype &&
           cbFormat == rt.cbFormat &&
           (cbFormat == 0 || pbFormat == rt.pbFormat ||
            (pbFormat && rt.pbFormat && std::memcmp(pbFormat, rt.pbFormat, cbFormat) == 0));
}

HRESULT CMediaType::Set(const CMediaType& rt) {
    return Set(static_cast<const AM_MEDIA_TYPE&>(rt));
}

HRESULT CMediaType::Set(const AM_MEDIA_TYPE& rt) {
    // Setting a type to itself would otherwise free the format block before copying it.
    if (&rt == this) return S_OK;
    FreeMediaType(*this);
    HRESULT hr = CopyMediaType(this, &rt);
    if (FAILED(hr)) {
        FreeMediaType(*this);
        // CopyMediaType has already copied the GUIDs and flags when it fails, so they are wiped
        // too.
        ClearType(this);
    }
    return hr;
}

// A size of 0 leaves lSampleSize as it was; GetSampleSize then reports 0 because the flag is off.
void CMediaType::SetSampleSize(ULONG sz) {
    if (sz == 0) {
        SetVariableSize();
    } else {
        bFixedSizeSamples = TRUE;
        lSampleSize = sz;
    }
}

BOOL CMediaType::SetFormat(const BYTE* pformat, ULONG length) {
    if (length && !pformat) return FALSE;
    BYTE* block = AllocFormatBuffer(length);
    // The old block is already gone here, so a failed allocation leaves the type without a format.
    if (length && !block) return FALSE;
    if (length) std::memcpy(block, pformat, length);
    return TRUE;
}

BYTE* CMediaType::AllocFormatBuffer(ULONG length) {
    ResetFormatBuffer();
    if (length == 0) return nullptr;
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    std::memset(block, 0, length);
    pbFormat = block;
    cbFormat = length;
    return block;
}

// Frees the old block only after the new one is filled. Growing from 40 to 60 bytes keeps the 40
// and adds 20 zeros. Null for length 0 means that the block was dropped, not that the call failed.
BYTE* CMediaType::ReallocFormatBuffer(ULONG length) {
    if (length == 0) {
        ResetFormatBuffer();
        return nullptr;
    }
    auto* block = static_cast<BYTE*>(CoTaskMemAlloc(length));
    if (!block) return nullptr;
    std::memset(block, 0, length);
    if (pbFormat) std::memcpy(block, pbFormat, cbFormat < length ? cbFormat : length);
    CoTaskMemFree(pbFormat);
    pbFormat = block;
    cbFormat = length;
    return block;
}

void CMediaType::ResetFormatBuffer() {
    CoTaskMemFree(pbFormat);
    pbFormat = nullptr;
    cbFormat = 0;
}

void CMediaType::InitMediaType() {
    FreeMediaType(*this);
    ClearType(this);
}

BOOL CMediaType::MatchesPartial(const CMediaType* ppartial) const {
    if (ppartial->majortype != GUID_NULL && majortype != ppartial->majortype) return FALSE;
    if (ppartial->subtype != GUID_NULL && subtype != ppartial->subtype) return FALSE;
    // Without a format type in ppartial, its format bytes are ignored too.
    if (ppartial->formattype != GUID_NULL) {
        if (formattype != ppartial->formattype) return FALSE;
        if (cbFormat != ppartial->cbFormat) return FALSE;
        if (cbFormat && std::memcmp(pbFormat, ppartial->pbFormat, cbFormat) != 0) return FALSE;
    }
    return TRUE;
}

BOOL CMediaType::IsPartiallySpecified() const {
    return majortype == GUID_NULL || subtype == GUID_NULL || formattype == GUID_NULL;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* pSrc) {
    if (!pSrc) return nullptr;
    auto* pmt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!pmt) return nullptr;
    if (FAILED(CopyMediaType(pmt, pSrc))) {
        FreeMediaType(*pmt);
        CoTaskMemFree(pmt);
        return nullptr;
    }
    return pmt;
}

void DeleteMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return;
    FreeMediaType(*pmt);
    CoTaskMemFree(pmt);
}

void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.cbFormat != 0 || mt.pbFormat) {
        CoTaskMemFree(mt.pbFormat);
        mt.cbFormat = 0;
        mt.pbFormat = nullptr;
    }
    if (mt.pUnk) {
        mt.pUnk->Release();
        mt.pUnk = nullptr;
    }
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* pmtTarget, const AM_MEDIA_TYPE* pmtSource) {
    if (!pmtTarget || !pmtSource) return E_POINTER;
    *pmtTarget = *pmtSource;
    if (pmtSource->cbFormat != 0 && pmtSource->pbFormat) {
        pmtTarget->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(pmtSource->cbFormat));
        if (!pmtTarget->pbFormat) {
            pmtTarget->cbFormat = 0;
            // The structure copy brought over pUnk without a reference; nulling it keeps a later
            // FreeMediaType from releasing one that was never taken.
            pmtTarget->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        std::memcpy(pmtTarget->pbFormat, pmtSource->pbFormat, pmtSource->cbFormat);
    } else {
        // A length without a block is kept as it came (checks refuse it); a block without a
        // length is not shared.
        pmtTarget->pbFormat = nullptr;
    }
    if (pmtTarget->pUnk) pmtTarget->pUnk->AddRef();
    return S_OK;
}

const GUID GetBitmapSubtype(const BITMAPINFOHEADER* h) {
    if (!h) return GUID_NULL;
    if (h->biCompression == BI_RGB) {
        switch (h->biBitCount) {
            case 1:
                return MEDIASUBTYPE_RGB1;
            case 4:
                return MEDIASUBTYPE_RGB4;
            case 8:
                return MEDIASUBTYPE_RGB8;
            case 16:
                return MEDIASUBTYPE_RGB555;
            case 24:
                return MEDIASUBTYPE_RGB24;
            case 32:
                return MEDIASUBTYPE_RGB32;
        }
        return GUID_NULL;
    }
    // The colour masks are not read: 16 bits with BI_BITFIELDS is taken as 5-6-5, while BI_RGB at
    // 16 bits means 5-5-5.
    if (h->biCompression == BI_BITFIELDS && h->biBitCount == 16) return MEDIASUBTYPE_RGB565;
    if (h->biCompression == BI_BITFIELDS && h->biBitCount == 32) return MEDIASUBTYPE_RGB32;
    return GUID_NULL;
}

DWORD GetBitmapSize(const BITMAPINFOHEADER* h) {
    // Rounds the bits of a row up to a multiple of 32: 3 pixels of 24 bits are 72 bits, which
    // become 96 and give 12 bytes.
    DWORD stride = ((DWORD(h->biWidth) * h->biBitCount + 31) & ~31u) / 8;
    // A negative height marks a top-down bitmap and counts by its magnitude: -2 with 12-byte rows
    // gives 24 bytes.
    LONG height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    return stride * DWORD(height);
}
