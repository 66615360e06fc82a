// HRESULT and Win32 error values with their documented Windows numbers, and their meanings.
#pragma once

#ifdef _WIN32
#include "tscom/types.h"
#else  // _WIN32

#include "tscom/types.h"

// Tests only the sign, so S_FALSE also counts as success; compare with S_OK where the two must be
// told apart.
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define HRESULT_CODE(hr) ((hr)&0xFFFF)
// The mask drops the severity bit and any copies of it that shifting a negative value brings in:
// 0x8007000E gives 0x8007, then 7.
#define HRESULT_FACILITY(hr) (((hr) >> 16) & 0x1fff)
#define FACILITY_WIN32 7
#define FACILITY_ITF 4
// The parts are joined without masking, so a code above 0xFFFF would spill into the facility.
// MAKE_HRESULT(1, 4, 0x200) gives 0x80040200.
#define MAKE_HRESULT(sev, fac, code)                                         \
    ((HRESULT)(((unsigned long)(sev) << 31) | ((unsigned long)(fac) << 16) | \
               ((unsigned long)(code))))
#define SEVERITY_SUCCESS 0
#define SEVERITY_ERROR 1

constexpr HRESULT HRESULT_FROM_WIN32(unsigned long x) {
    // Zero stays S_OK and a value that is already a failure HRESULT passes unchanged, so
    // converting twice does no harm. Error 126 becomes 0x8007007E; a positive success code such as
    // S_FALSE would turn into the failure 0x80070001.
    return (HRESULT)(x) <= 0 ? (HRESULT)(x)
                             : (HRESULT)(((x)&0x0000FFFF) | (FACILITY_WIN32 << 16) | 0x80000000);
}

// Pastes the u suffix onto its argument, which must therefore be a literal, not a macro name or an
// expression.
#define TS_HR(x) ((HRESULT)(x##u))

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_NOTIMPL TS_HR(0x80004001)
#define E_NOINTERFACE TS_HR(0x80004002)
#define E_POINTER TS_HR(0x80004003)
#define E_ABORT TS_HR(0x80004004)
#define E_FAIL TS_HR(0x80004005)
#define E_UNEXPECTED TS_HR(0x8000FFFF)
#define E_ACCESSDENIED TS_HR(0x80070005)
#define E_HANDLE TS_HR(0x80070006)
#define E_OUTOFMEMORY TS_HR(0x8007000E)
#define E_INVALIDARG TS_HR(0x80070057)
#define E_PENDING TS_HR(0x8000000A)
#define CLASS_E_NOAGGREGATION TS_HR(0x80040110)
#define CLASS_E_CLASSNOTAVAILABLE TS_HR(0x80040111)
#define REGDB_E_READREGDB TS_HR(0x80040150)
#define REGDB_E_WRITEREGDB TS_HR(0x80040151)
#define REGDB_E_KEYMISSING TS_HR(0x80040152)
#define REGDB_E_INVALIDVALUE TS_HR(0x80040153)
#define REGDB_E_CLASSNOTREG TS_HR(0x80040154)
#define REGDB_E_IIDNOTREG TS_HR(0x80040155)
#define CO_E_NOTINITIALIZED TS_HR(0x800401F0)
#define CO_E_DLLNOTFOUND TS_HR(0x800401F8)
#define CO_E_ERRORINDLL TS_HR(0x800401F9)
#define CO_E_CLASSSTRING TS_HR(0x800401F3)
#define CO_E_IIDSTRING TS_HR(0x800401F4)
#define RPC_E_CHANGED_MODE TS_HR(0x80010106)
#define SELFREG_E_TYPELIB TS_HR(0x80040200)
#define SELFREG_E_CLASS TS_HR(0x80040201)
// These carry facility 3, so STG_E_ACCESSDENIED (0x80030005) and E_ACCESSDENIED (0x80070005) share
// code 5 but do not compare equal.
#define STG_E_INVALIDFUNCTION TS_HR(0x80030001)
#define STG_E_INVALIDPOINTER TS_HR(0x80030009)
#define STG_E_INVALIDPARAMETER TS_HR(0x80030057)
#define STG_E_MEDIUMFULL TS_HR(0x80030070)
#define STG_E_INSUFFICIENTMEMORY TS_HR(0x80030008)
#define STG_E_ACCESSDENIED TS_HR(0x80030005)

// Win32 error numbers (GetLastError, registry results).
#define ERROR_SUCCESS 0L
#define NO_ERROR 0L
#define ERROR_INVALID_FUNCTION 1L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_BAD_FORMAT 11L
#define ERROR_INVALID_DATA 13L
// Through HRESULT_FROM_WIN32 this number gives E_OUTOFMEMORY, whereas ERROR_NOT_ENOUGH_MEMORY
// gives 0x80070008, which a test for E_OUTOFMEMORY misses.
#define ERROR_OUTOFMEMORY 14L
#define ERROR_WRITE_FAULT 29L
#define ERROR_READ_FAULT 30L
#define ERROR_NOT_SUPPORTED 50L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_EXE_FORMAT 193L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
// A result of the wait functions, distinct from ERROR_TIMEOUT (1460).
#define WAIT_TIMEOUT 258L
#define ERROR_NOT_LOCKED 158L
#define ERROR_BADDB 1009L
#define ERROR_BADKEY 1010L
#define ERROR_CANTOPEN 1011L
#define ERROR_CANTREAD 1012L
#define ERROR_CANTWRITE 1013L
#define ERROR_REGISTRY_CORRUPT 1015L
#define ERROR_REGISTRY_IO_FAILED 1016L
#define ERROR_KEY_DELETED 1018L
#define ERROR_TIMEOUT 1460L

// A one-line meaning of an HRESULT (or of a Win32 error number turned into one), for tools.
// Unknown values give "Unknown error". Never null; the text is static.
const char* TsHResultText(HRESULT hr);

#endif  // _WIN32
