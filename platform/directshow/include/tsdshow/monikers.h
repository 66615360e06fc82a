// Monikers, their enumerator, property bags and the system device enumerator's interface.
#pragma once

#ifdef _WIN32
#include <dshow.h>
#include <tscom/com.h>
#else  // _WIN32

#include <tscom/global_memory.h>
#include <tscom/unknown.h>

#include "tsdshow/automation.h"
#include "tsdshow/filter_interfaces.h"

// Lets a host find devices and filters and create them. ICreateDevEnum yields an IEnumMoniker for
// one category, and Next hands out IMoniker references. A moniker then either opens its
// IPropertyBag through BindToStorage, to read a name without creating anything, or creates the
// object through BindToObject. The interfaces are called through their vtables, so the order of
// the virtual methods is a binary contract: inserting or moving one breaks existing callers. The
// destructors are protected and not virtual, so they take no vtable slot and objects are let go
// through Release, not delete.
DEFINE_GUID(IID_IPersistStream, 0x00000109, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x46);
DEFINE_GUID(IID_IMoniker, 0x0000000F, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IBindCtx, 0x0000000E, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IEnumMoniker, 0x00000102, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x46);
DEFINE_GUID(IID_IPropertyBag, 0x55272A00, 0x42CB, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8,
            0x51);
DEFINE_GUID(IID_IErrorLog, 0x3127CA40, 0x446E, 0x11CE, 0x81, 0x35, 0x00, 0xAA, 0x00, 0x4B, 0xB8,
            0x51);
DEFINE_GUID(IID_ICreateDevEnum, 0x29840822, 0x5B84, 0x11D0, 0xBD, 0x3B, 0x00, 0xA0, 0xC9, 0x11,
            0xCE, 0x86);

// Bind contexts, the running object table and string enumerators are not offered: every
// IBindCtx*, IRunningObjectTable* or IEnumString* parameter here is passed as null.
struct IBindCtx;
// Stays an incomplete type in this header: a pointer to it can be passed along, but nothing can be
// called through it.
struct IRunningObjectTable;
struct IEnumString;
// Declared ahead because IMoniker::Enum and IEnumMoniker::Next refer to each other's interface;
// the definition follows IMoniker.
struct IEnumMoniker;
typedef IBindCtx* LPBC;

#define MK_E_NOOBJECT TS_HR(0x800401E5)
#define MK_E_UNAVAILABLE TS_HR(0x800401E3)
#define MK_E_NOSTORAGE TS_HR(0x800401ED)
#define MK_E_NOTBINDABLE TS_HR(0x800401E8)
// A success code, unlike the MK_E_ values whose top bit is set. SUCCEEDED is true for it, so a
// caller of Reduce who needs to know that the moniker was already in its simplest form has to
// compare with this value.
#define MK_S_US ((HRESULT)0x000401E6)

enum MKSYS { MKSYS_NONE = 0, MKSYS_GENERICCOMPOSITE = 1, MKSYS_FILEMONIKER = 2 };

// The inherited IUnknown and IPersist methods come first in the vtable, ahead of IsDirty.
struct IPersistStream : public IPersist {
    // S_OK means changed and S_FALSE unchanged. Both pass SUCCEEDED, so compare with S_OK.
    virtual HRESULT STDMETHODCALLTYPE IsDirty() = 0;
    virtual HRESULT STDMETHODCALLTYPE Load(IStream* pStm) = 0;
    // Pass FALSE for fClearDirty when writing a side copy, so that the object still counts as
    // unsaved with respect to its own storage.
    virtual HRESULT STDMETHODCALLTYPE Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;

  protected:
    ~IPersistStream() = default;
};

struct IMoniker : public IPersistStream {
    // Creates the object the moniker names (for a device: the filter, through CoCreateInstance).
    virtual HRESULT STDMETHODCALLTYPE BindToObject(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                   REFIID riidResult, void** ppvResult) = 0;
    // For IID_IPropertyBag: the device's stored properties (FriendlyName, CLSID, ...).
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(IBindCtx* pbc, IMoniker* pmkToLeft, REFIID riid,
                                                    void** ppvObj) = 0;
    // ppmkToLeft is both input and output: the call may replace the left-hand moniker, and the
    // caller owns what it gets back.
    virtual HRESULT STDMETHODCALLTYPE Reduce(IBindCtx* pbc, DWORD dwReduceHowFar,
                                             IMoniker** ppmkToLeft, IMoniker** ppmkReduced) = 0;
    virtual HRESULT STDMETHODCALLTYPE ComposeWith(IMoniker* pmkRight, BOOL fOnlyIfNotGeneric,
                                                  IMoniker** ppmkComposite) = 0;
    // A moniker without components may succeed and still set the enumerator to null, so test the
    // pointer as well as the result.
    virtual HRESULT STDMETHODCALLTYPE Enum(BOOL fForward, IEnumMoniker** ppenumMoniker) = 0;
    // Answers with S_OK for equal and S_FALSE for different; a SUCCEEDED test would treat both as
    // equal.
    virtual HRESULT STDMETHODCALLTYPE IsEqual(IMoniker* pmkOtherMoniker) = 0;
    // Equal monikers give equal hashes, but the reverse does not hold, so confirm a match with
    // IsEqual.
    virtual HRESULT STDMETHODCALLTYPE Hash(DWORD* pdwHash) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsRunning(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                IMoniker* pmkNewlyRunning) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetTimeOfLastChange(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                          FILETIME* pFileTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE Inverse(IMoniker** ppmk) = 0;
    virtual HRESULT STDMETHODCALLTYPE CommonPrefixWith(IMoniker* pmkOther,
                                                       IMoniker** ppmkPrefix) = 0;
    virtual HRESULT STDMETHODCALLTYPE RelativePathTo(IMoniker* pmkOther,
                                                     IMoniker** ppmkRelPath) = 0;
    // *ppszDisplayName is task memory.
    virtual HRESULT STDMETHODCALLTYPE GetDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                     LPOLESTR* ppszDisplayName) = 0;
    // *pchEaten receives the number of characters this moniker understood. The remainder of the
    // name is left for the next one to parse.
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(IBindCtx* pbc, IMoniker* pmkToLeft,
                                                       LPOLESTR pszDisplayName, ULONG* pchEaten,
                                                       IMoniker** ppmkOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsSystemMoniker(DWORD* pdwMksys) = 0;

  protected:
    ~IMoniker() = default;
};

struct IEnumMoniker : public IUnknown {
    // S_OK means celt entries were delivered, S_FALSE fewer. Asking for 8 with 3 left gives
    // S_FALSE and *pceltFetched = 3, and those 3 still have to be released by the caller.
    // pceltFetched may be null only when celt is 1.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, IMoniker** rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    // The copy starts at the current position and then advances independently; the caller releases
    // it.
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumMoniker** ppenum) = 0;

  protected:
    ~IEnumMoniker() = default;
};

struct IErrorLog : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE AddError(LPCOLESTR pszPropName, EXCEPINFO* pExcepInfo) = 0;

  protected:
    ~IErrorLog() = default;
};

struct IPropertyBag : public IUnknown {
    // *pVar receives a copy (a new BSTR for strings) that the caller clears with VariantClear.
    // A missing property gives E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE Read(LPCOLESTR pszPropName, VARIANT* pVar,
                                           IErrorLog* pErrorLog) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(LPCOLESTR pszPropName, VARIANT* pVar) = 0;

  protected:
    ~IPropertyBag() = default;
};

// CreateClassEnumerator flags.
#define CDEF_CLASS_DEFAULT 0x0001
// Each of these flags is a single bit, so they combine with OR in dwFlags: 0x0010 | 0x0080 =
// 0x0090.
#define CDEF_BYPASS_CLASS_MANAGER 0x0002
#define CDEF_MERIT_ABOVE_DO_NOT_USE 0x0008
#define CDEF_DEVMON_CMGR_DEVICE 0x0010
#define CDEF_DEVMON_DMO 0x0020
#define CDEF_DEVMON_PNP_DEVICE 0x0040
#define CDEF_DEVMON_FILTER 0x0080

// An empty category still passes SUCCEEDED. Compare the result with S_OK, or test the enumerator
// for null, before calling Next.
struct ICreateDevEnum : public IUnknown {
    // S_FALSE and a null enumerator when the category holds no entry.
    virtual HRESULT STDMETHODCALLTYPE CreateClassEnumerator(REFCLSID clsidDeviceClass,
                                                            IEnumMoniker** ppEnumMoniker,
                                                            DWORD dwFlags) = 0;

  protected:
    ~ICreateDevEnum() = default;
};

#endif  // _WIN32
