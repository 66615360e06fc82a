// IMFMediaBuffer: a block of memory with a maximum and a current (valid) length.
#pragma once

#ifdef _WIN32
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <tscom/com.h>
#else  // _WIN32

#include "tscom/unknown.h"

DEFINE_GUID(IID_IMFMediaBuffer, 0x045fa593, 0x8799, 0x42b8, 0xbc, 0x8d, 0x89, 0x68, 0xc6, 0x45,
            0x35, 0x07);

// Locks nest: each Lock is matched by one Unlock; Unlock without a lock gives
// MF_E_INVALIDREQUEST. The memory stays where it is while the buffer lives, so the address is
// valid for as long as the caller holds a reference and a lock.
struct IMFMediaBuffer : public IUnknown {
    // Any of the three out pointers may be null.
    virtual HRESULT STDMETHODCALLTYPE Lock(BYTE** ppbBuffer, DWORD* pcbMaxLength,
                                           DWORD* pcbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE Unlock() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentLength(DWORD* pcbCurrentLength) = 0;
    // E_INVALIDARG when cbCurrentLength exceeds the maximum length.
    virtual HRESULT STDMETHODCALLTYPE SetCurrentLength(DWORD cbCurrentLength) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetMaxLength(DWORD* pcbMaxLength) = 0;

  protected:
    ~IMFMediaBuffer() = default;
};

#endif  // _WIN32
