// Movable global memory blocks.
#include "tscom/global_memory.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "handle_table.h"
#include "tscom/kernel.h"

namespace {

// A block's storage, freed with the last reference: a call that found the block keeps it while
// another thread frees the handle.
struct GlobalBlock {
    ~GlobalBlock() { std::free(data); }
    std::mutex mutex;
    BYTE* data = nullptr;  // guarded by mutex
    SIZE_T size = 0;       // guarded by mutex
    UINT lockCount = 0;    // guarded by mutex
};

// The blocks not yet freed, on the model of the kernel's handles: a freed handle never names a
// newer block. Not a static object: blocks may still be freed from static destructors. Values
// start far from the kernel's and the registry's.
tscom::HandleTable<GlobalBlock>& Blocks() {
    static auto* table = new tscom::HandleTable<GlobalBlock>(uintptr_t(1) << 40);
    return *table;
}

// The block of a live handle, kept alive for the call; null, with the last error
// ERROR_INVALID_HANDLE, for a freed or unknown one.
std::shared_ptr<GlobalBlock> ToBlock(HGLOBAL h) {
    std::shared_ptr<GlobalBlock> b = h ? Blocks().Find(h) : nullptr;
    if (!b) SetLastError(ERROR_INVALID_HANDLE);
    return b;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
    try {
        auto b = std::make_shared<GlobalBlock>();
        // A zero-size block still gets storage, so GlobalLock never returns a dangling pointer.
        const SIZE_T bytes = dwBytes ? dwBytes : 1;
        b->data = static_cast<BYTE*>((uFlags & GMEM_ZEROINIT) ? std::calloc(bytes, 1)
                                                              : std::malloc(bytes));
        if (!b->data) throw std::bad_alloc();
        b->size = dwBytes;
        return Blocks().Add(std::move(b));
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

HGLOBAL GlobalReAlloc(HGLOBAL h, SIZE_T dwBytes, UINT uFlags) {
    const std::shared_ptr<GlobalBlock> b = ToBlock(h);
    if (!b) return nullptr;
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
    const std::shared_ptr<GlobalBlock> b = ToBlock(h);
    if (!b) return nullptr;
    std::lock_guard<std::mutex> lock(b->mutex);
    ++b->lockCount;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL h) {
    const std::shared_ptr<GlobalBlock> b = ToBlock(h);
    if (!b) return FALSE;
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
    if (!h) return nullptr;
    // The storage goes with the last reference: now, unless a call on another thread holds it.
    if (!Blocks().Remove(h)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return h;
    }
    return nullptr;
}

SIZE_T GlobalSize(HGLOBAL h) {
    const std::shared_ptr<GlobalBlock> b = ToBlock(h);
    if (!b) return 0;
    std::lock_guard<std::mutex> lock(b->mutex);
    return b->size;
}
