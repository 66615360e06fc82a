// BSTR allocation and VARIANT initialisation, copying and clearing.
#include "tsdshow/automation.h"

#include <tscom/strings.h>

#include <cstdlib>
#include <cstring>

namespace {

// A BSTR block: DWORD byte length, the characters, a terminator. The BSTR points past the length.
DWORD* BlockOf(BSTR bstr) {
    return reinterpret_cast<DWORD*>(bstr) - 1;
}

}  // namespace

BSTR SysAllocStringLen(const OLECHAR* strIn, UINT ui) {
    // The limit keeps the whole block within 0x7FFFFFFF bytes and the length within a DWORD. With
    // 2-byte characters the largest ui accepted is (2147483647 - 4 - 2) / 2 = 1073741820.
    if (ui > (0x7FFFFFFFu - sizeof(DWORD) - sizeof(OLECHAR)) / sizeof(OLECHAR)) return nullptr;
    const size_t bytes = size_t(ui) * sizeof(OLECHAR);
    // Two characters need 4 bytes of length, 4 of text and 2 of terminator, 10 in all, and the
    // length field holds 4.
    auto* block = static_cast<DWORD*>(std::malloc(sizeof(DWORD) + bytes + sizeof(OLECHAR)));
    if (!block) return nullptr;
    *block = DWORD(bytes);
    auto* text = reinterpret_cast<OLECHAR*>(block + 1);
    if (strIn)
        std::memcpy(text, strIn, bytes);
    else
        std::memset(text, 0, bytes);
    // The terminator is not counted in the stored length, so text with embedded nulls keeps its
    // full size.
    text[ui] = 0;
    return text;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    // The length ends at the first null; text with embedded nulls has to go through
    // SysAllocStringLen.
    return SysAllocStringLen(psz, UINT(lstrlenW(psz)));
}

void SysFreeString(BSTR bstrString) {
    // malloc returned the address of the length field, so that address, not the BSTR, goes to
    // free.
    if (bstrString) std::free(BlockOf(bstrString));
}

UINT SysStringByteLen(BSTR bstr) {
    return bstr ? *BlockOf(bstr) : 0;
}

UINT SysStringLen(BSTR pbstr) {
    return SysStringByteLen(pbstr) / sizeof(OLECHAR);
}

void VariantInit(VARIANTARG* pvarg) {
    if (!pvarg) return;
    // Old contents are overwritten without being released; VariantClear is the call for a variant
    // that owns something.
    std::memset(pvarg, 0, sizeof(*pvarg));
    pvarg->vt = VT_EMPTY;
}

namespace {

// True for types whose value lies in the VARIANT itself: clearing them releases nothing and a
// plain structure copy is complete.
bool IsScalar(VARTYPE vt) {
    switch (vt) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_R4:
        case VT_R8:
        case VT_ERROR:
        case VT_BOOL:
        case VT_I1:
        case VT_UI1:
        case VT_UI2:
        case VT_UI4:
        case VT_I8:
        case VT_UI8:
        case VT_INT:
        case VT_UINT:
            return true;
        default:
            return false;
    }
}

}  // namespace

HRESULT VariantClear(VARIANTARG* pvarg) {
    if (!pvarg) return E_INVALIDARG;
    // A by-reference variant does not own what it points at, so the pointer is dropped and its
    // target left alone.
    if (pvarg->vt & VT_BYREF) {
        VariantInit(pvarg);
        return S_OK;
    }
    switch (pvarg->vt) {
        case VT_BSTR:
            SysFreeString(pvarg->bstrVal);
            break;
        case VT_UNKNOWN:
        case VT_DISPATCH:
            // IDispatch derives from IUnknown, so punkVal serves for both types.
            if (pvarg->punkVal) pvarg->punkVal->Release();
            break;
        default:
            if (!IsScalar(pvarg->vt)) return DISP_E_BADVARTYPE;
            break;
    }
    VariantInit(pvarg);
    return S_OK;
}

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
    if (!pvargDest || !pvargSrc) return E_INVALIDARG;
    if (pvargDest == pvargSrc) return S_OK;
    const VARTYPE vt = pvargSrc->vt;
    // The source type is checked before the destination is cleared, so an unsupported type leaves
    // the destination as it was.
    if (!(vt & VT_BYREF) && !IsScalar(vt) && vt != VT_BSTR && vt != VT_UNKNOWN && vt != VT_DISPATCH)
        return DISP_E_BADVARTYPE;
    HRESULT hr = VariantClear(pvargDest);
    if (FAILED(hr)) return hr;
    *pvargDest = *pvargSrc;
    if (vt == VT_BSTR && pvargSrc->bstrVal) {
        // The structure copy left both variants sharing one BSTR. The destination gets its own,
        // sized by the stored length so that embedded nulls survive.
        pvargDest->bstrVal = SysAllocStringLen(pvargSrc->bstrVal, SysStringLen(pvargSrc->bstrVal));
        if (!pvargDest->bstrVal) {
            VariantInit(pvargDest);
            return E_OUTOFMEMORY;
        }
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvargSrc->punkVal) {
        pvargDest->punkVal->AddRef();
    }
    return S_OK;
}
