// The table of live HINTERNET handles.
#include "internet_handle.h"

#include <cstdint>
#include <unordered_map>

#include "curl_request.h"

namespace tswinhttp {

namespace {

// Handle values count up and are never given out twice in a process, so a handle closed on one
// thread (a stop that ends another thread's blocked call) can never name a newer object when
// that thread still passes the old value: it gets ERROR_INVALID_HANDLE.
struct HandleTable {
    std::mutex mutex;
    uintptr_t lastValue = 0;                                             // with mutex
    std::unordered_map<void*, std::shared_ptr<InternetHandle>> objects;  // with mutex
};

// Not a static object: handles may still be closed from a host's static destructors, which run
// before this library's own clean-up below.
HandleTable*& TablePointer() {
    static HandleTable* table = new HandleTable;
    return table;
}

HandleTable& Table() {
    return *TablePointer();
}

// Runs when the library is unloaded (dlclose, or after the program's static destructors at exit):
// frees the table unless something still holds handles, so a module loaded and unloaded again
// and again loses nothing.
__attribute__((destructor)) void FreeHandleTable() {
    HandleTable*& table = TablePointer();
    bool empty;
    {
        std::lock_guard<std::mutex> lock(table->mutex);
        empty = table->objects.empty();
    }
    if (empty) {
        delete table;
        table = nullptr;
    }
}

}  // namespace

Request::~Request() = default;

void Request::OnClose() {
    if (transfer) transfer->Cancel();
}

HINTERNET RegisterHandle(std::shared_ptr<InternetHandle> object) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    // Multiples of 4, like the handles of the original platform; never null.
    table.lastValue += 4;
    void* key = reinterpret_cast<void*>(table.lastValue);
    table.objects.emplace(key, std::move(object));
    return key;
}

std::shared_ptr<InternetHandle> LookupHandle(HINTERNET handle) {
    HandleTable& table = Table();
    std::lock_guard<std::mutex> lock(table.mutex);
    auto it = table.objects.find(handle);
    if (it == table.objects.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return it->second;
}

bool UnregisterHandle(HINTERNET handle) {
    std::shared_ptr<InternetHandle> object;
    {
        HandleTable& table = Table();
        std::lock_guard<std::mutex> lock(table.mutex);
        auto it = table.objects.find(handle);
        if (it == table.objects.end()) return false;
        object = std::move(it->second);
        table.objects.erase(it);
    }
    object->OnClose();
    return true;  // the object is released here, or by the last call still using it
}

}  // namespace tswinhttp
