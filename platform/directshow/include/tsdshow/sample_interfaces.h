// Media samples, allocators and the input pin's transport interface.
#pragma once

#ifdef _WIN32
#include <dshow.h>
#include <tscom/com.h>
#else  // _WIN32

#include <tscom/unknown.h>

#include "tsdshow/filter_interfaces.h"
#include "tsdshow/media_types.h"

// Moves media data between filters in reusable buffers. The connecting pins agree on an
// IMemAllocator through GetAllocator and NotifyAllocator, set its buffer count and size, and
// commit it. The upstream side then takes a sample with GetBuffer, fills it, sets its length and
// times, and passes it to IMemInputPin::Receive. When the last reference to the sample goes, it
// returns to its allocator for reuse, so a sample held too long can starve the stream.
DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7,
            0x70);
DEFINE_GUID(CLSID_MemoryAllocator, 0x1E651CC0, 0xB199, 0x11D0, 0x82, 0x12, 0x00, 0xC0, 0x4F, 0xC3,
            0x2C, 0x45);

struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    // Bytes reserved in front of the address GetPointer returns; cbBuffer does not include them.
    LONG cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

// IMemAllocator::GetBuffer flags.
#define AM_GBF_PREVFRAMESKIPPED 1
#define AM_GBF_NOTASYNCPOINT 2
// Without this flag GetBuffer may block until a sample is free; with it the call fails at once
// instead.
#define AM_GBF_NOWAIT 4
#define AM_GBF_NODDSURFACELOCK 8

struct IMediaSample : public IUnknown {
    // The address belongs to the sample and is usable only while a reference to the sample is
    // held.
    virtual HRESULT STDMETHODCALLTYPE GetPointer(BYTE** ppBuffer) = 0;
    // Capacity of the buffer in bytes, returned directly and not as an HRESULT. The valid bytes
    // are counted by GetActualDataLength.
    virtual LONG STDMETHODCALLTYPE GetSize() = 0;
    // S_OK with both times, VFW_S_NO_STOP_TIME with the start only, VFW_E_SAMPLE_TIME_NOT_SET.
    virtual HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME* pTimeStart,
                                              REFERENCE_TIME* pTimeEnd) = 0;
    // Times are passed by pointer so that null can mean absent: a null end leaves only a start
    // time, and two nulls clear both.
    virtual HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME* pTimeStart,
                                              REFERENCE_TIME* pTimeEnd) = 0;
    // A yes or no answer given as S_OK or S_FALSE, as in IsPreroll and IsDiscontinuity; compare
    // with S_OK.
    virtual HRESULT STDMETHODCALLTYPE IsSyncPoint() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL bIsSyncPoint) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsPreroll() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPreroll(BOOL bIsPreroll) = 0;
    virtual LONG STDMETHODCALLTYPE GetActualDataLength() = 0;
    // lLen may not exceed GetSize. Set it on reused samples too, or the length of the previous
    // contents remains.
    virtual HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG lLen) = 0;
    // S_FALSE and null when the type did not change; otherwise a task-memory copy.
    virtual HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsDiscontinuity() = 0;
    virtual HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL bDiscontinuity) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;

  protected:
    ~IMediaSample() = default;
};

struct IMemAllocator : public IUnknown {
    // The allocator may grant something other than the request, so read pActual before relying on
    // a size or count. Call it while the allocator is decommitted.
    virtual HRESULT STDMETHODCALLTYPE SetProperties(ALLOCATOR_PROPERTIES* pRequest,
                                                    ALLOCATOR_PROPERTIES* pActual) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT STDMETHODCALLTYPE Commit() = 0;
    // Makes waiting and later GetBuffer calls fail, which frees a blocked streaming thread during
    // a stop. Samples still held stay valid until released.
    virtual HRESULT STDMETHODCALLTYPE Decommit() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime,
                                                REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
    // Called by a sample whose reference count has reached zero; users of the sample call Release
    // instead.
    virtual HRESULT STDMETHODCALLTYPE ReleaseBuffer(IMediaSample* pBuffer) = 0;

  protected:
    ~IMemAllocator() = default;
};

struct IMemInputPin : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator** ppAllocator) = 0;
    // bReadOnly TRUE tells the input pin not to modify the buffers in place.
    virtual HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator* pAllocator,
                                                      BOOL bReadOnly) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
    // S_OK asks for more data; S_FALSE passes SUCCEEDED but tells the sender to stop.
    virtual HRESULT STDMETHODCALLTYPE Receive(IMediaSample* pSample) = 0;
    // May stop early, so *nSamplesProcessed says how many samples from the start of the array were
    // taken.
    virtual HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample** pSamples, LONG nSamples,
                                                      LONG* nSamplesProcessed) = 0;
    virtual HRESULT STDMETHODCALLTYPE ReceiveCanBlock() = 0;

  protected:
    ~IMemInputPin() = default;
};

#endif  // _WIN32
