// MFCopyImage: row-by-row copy between images of different strides.
#include <cstring>

#include "tsmf/platform.h"

// Copies whole rows, stepping each pointer by its own stride; an empty image succeeds even with
// null pointers.
HRESULT MFCopyImage(BYTE* pDest, LONG lDestStride, const BYTE* pSrc, LONG lSrcStride,
                    DWORD dwWidthInBytes, DWORD dwLines) {
    if (dwLines == 0 || dwWidthInBytes == 0) return S_OK;
    if (!pDest || !pSrc) return E_POINTER;
    // Without gaps between rows, one block copy suffices; size_t keeps the byte count from
    // wrapping at 32 bits.
    if (lDestStride == lSrcStride && lSrcStride == static_cast<LONG>(dwWidthInBytes)) {
        std::memcpy(pDest, pSrc, size_t(dwWidthInBytes) * dwLines);
        return S_OK;
    }
    for (DWORD row = 0; row < dwLines; ++row) {
        std::memcpy(pDest, pSrc, dwWidthInBytes);
        pDest += lDestStride;
        pSrc += lSrcStride;
    }
    return S_OK;
}
