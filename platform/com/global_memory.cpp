// Movable global memory blocks.
#include "tscom/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "tscom/kernel.h"

namespace {

struct GlobalBlock {
    static constexpr uint32_t kMagic = 0x54534748;  // "TSGH"
    uint32_t magic = kMagic;
    std::mutex mutex;
    BYTE* data = nullptr;  // guarded by mutex
    SIZE_T size = 0;       // guarded by mutex
    UINT lockCount = 0;    // guarded by mutex
};

GlobalBlock* ToBlock(HGLOBAL h) {
    auto* b = static_cast<GlobalBlock*>(h);
    if (!b || b->magic != GlobalBlock::kMagic) return nullptr;
    return b;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    auto* b = new (std::nothrow) GlobalBlock;
    if (!b) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // A zero-size block still gets storage, so GlobalLock never returns a dangling pointer.
    b->data = static_cast<BYTE*>((uFlags & GMEM_ZEROINIT) ? std::calloc(dwBytes ? dwBytes : 1, 1)
                                                          : std::malloc(dwBytes ? dwBytes : 1));
    if (!b->data) {
        delete b;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    b->size = dwBytes;
    return b;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, SIZE_T dwBytes, UINT uFlags) {
    GlobalBlock* b = ToBlock(h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(b->mutex);
    auto* p = static_cast<BYTE*>(std::realloc(b->data, dwBytes ? dwBytes : 1));
    if (!p) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if ((uFlags & GMEM_ZEROINIT) && dwBytes > b->size)
        std::memset(p + b->size, 0, dwBytes - b->size);
    b->data = p;
    b->size = dwBytes;
    return h;
}

LPVOID GlobalLock(HGLOBAL h) {
    GlobalBlock* b = ToBlock(h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(b->mutex);
    ++b->lockCount;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
    GlobalBlock* b = ToBlock(h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(b->mutex);
    if (b->lockCount == 0) {
        SetLastError(ERROR_NOT_LOCKED);
        return FALSE;
    }
    if (--b->lockCount == 0) {
        SetLastError(NO_ERROR);
        return FALSE;
    }
    return TRUE;
}

HGLOBAL GlobalFree(HGLOBAL h) {
    GlobalBlock* b = ToBlock(h);
    if (!b) {
        if (h) SetLastError(ERROR_INVALID_HANDLE);
        return h;
    }
    std::free(b->data);
    b->magic = 0;
    delete b;
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL h) {
    GlobalBlock* b = ToBlock(h);
    if (!b) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    std::lock_guard<std::mutex> lock(b->mutex);
    return b->size;
}
