// The table of live HINTERNET handles.
#include "internet_handle.h"

#include <unordered_map>

#include "curl_request.h"

namespace tswinhttp {

namespace {

struct HandleTable {
    std::mutex mutex;
    std::unordered_map<void*, std::shared_ptr<InternetHandle>> objects;  // with mutex
};

// Not a static object: handles may still be closed from a host's static destructors, which run
// before this library's own clean-up below.
HandleTable*& TablePointer() {
    static HandleTable* table = new HandleTable;
    return table;
}

HandleTable& Table() { return *TablePointer(); }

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
    void* key = object.get();
    std::lock_guard<std::mutex> lock(table.mutex);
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
