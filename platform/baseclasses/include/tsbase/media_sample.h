// CMediaSample: one buffer of an allocator, with its times, flags and optional media type.
#pragma once

#include <tsdshow/dshow.h>

#include "tsbase/unknown.h"

class CBaseAllocator;

// Handed out by its allocator with one reference; when the last reference goes, the flags and
// media type are cleared and the sample goes back to the allocator (it is not deleted: the
// allocator deletes its samples). An outstanding sample keeps its allocator alive.
// Used by one thread at a time (the one that holds it); reference counting is thread-safe.
class CMediaSample : public IMediaSample {
  public:
    CMediaSample(LPCTSTR pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr,
                 LONG length = 0);
    virtual ~CMediaSample();
    CMediaSample(const CMediaSample&) = delete;
    CMediaSample& operator=(const CMediaSample&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) override;
    LONG STDMETHODCALLTYPE GetSize() override;
    // VFW_E_SAMPLE_TIME_NOT_SET without a start; VFW_S_NO_STOP_TIME (end = start + 1) without
    // an end.
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart,
                                      REFERENCE_TIME* pTimeEnd) override;
    // A null start clears both times; a null end clears the end only.
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart,
                                      REFERENCE_TIME* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override;
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) override;
    HRESULT STDMETHODCALLTYPE IsPreroll() override;
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) override;
    LONG STDMETHODCALLTYPE GetActualDataLength() override;
    // VFW_E_BUFFER_OVERFLOW for a length outside 0..GetSize().
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG lLen) override;
    // S_FALSE and null when the sample carries no type change; else a CreateMediaType copy.
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
    // Null clears the type change.
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override;
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) override;
    // VFW_E_MEDIA_TIME_NOT_SET without media times.
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

    // Points the sample at other memory (allocators that do not own their buffers).
    HRESULT SetPointer(BYTE* ptr, LONG cBytes);

  protected:
    friend class CBaseAllocator;
    friend class CMemAllocator;

    enum : DWORD {
        Sample_SyncPoint = 0x01,
        Sample_Preroll = 0x02,
        Sample_Discontinuity = 0x04,
        Sample_TypeChanged = 0x08,
        Sample_TimeValid = 0x10,
        Sample_MediaTimeValid = 0x20,
        Sample_StopValid = 0x100,
    };

    LPCTSTR m_pName;
    DWORD m_dwFlags = 0;
    BYTE* m_pBuffer;
    LONG m_lActual;
    LONG m_cbBuffer;
    CBaseAllocator* m_pAllocator;  // not counted; the allocator owns the sample
    REFERENCE_TIME m_Start = 0;
    REFERENCE_TIME m_End = 0;
    LONGLONG m_MediaStart = 0;
    LONGLONG m_MediaEnd = 0;
    AM_MEDIA_TYPE* m_pMediaType = nullptr;  // task memory
    volatile LONG m_cRef = 0;
};
