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

HandleTable& Table() {
    // Leaked on purpose: handles may still be closed from static destructors of the host.
    static HandleTable* table = new HandleTable;
    return *table;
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
