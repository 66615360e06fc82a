// A table of live handle values for objects handed out as opaque handles.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace tscom {

// Handle values count up and are never given out twice in a process, so a handle that was
// closed (or a copy kept after another thread closed it) can never name a newer object, even
// one allocated at the same address: looking it up finds nothing. The objects are shared, so
// a call that looked one up keeps it alive while another thread closes the handle.
//
// This class is thread-safe.
template <class T>
class HandleTable {
  public:
    // first: the first value given out; values step by 4 (never null, never -1).
    explicit HandleTable(uintptr_t first) : next_(first) {}

    void* Add(std::shared_ptr<T> object) {
        std::lock_guard<std::mutex> lock(mutex_);
        void* value = reinterpret_cast<void*>(next_);
        next_ += 4;
        objects_.emplace(value, std::move(object));
        return value;
    }

    // The live object of value, or null.
    std::shared_ptr<T> Find(const void* value) const {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(value);
        return it == objects_.end() ? nullptr : it->second;
    }

    // Takes value out of the table; null when it was not there (closed already, or never
    // given out).
    std::shared_ptr<T> Remove(const void* value) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = objects_.find(value);
        if (it == objects_.end()) return nullptr;
        std::shared_ptr<T> object = std::move(it->second);
        objects_.erase(it);
        return object;
    }

  private:
    mutable std::mutex mutex_;
    uintptr_t next_;                                               // with mutex_
    std::unordered_map<const void*, std::shared_ptr<T>> objects_;  // with mutex_
};

}  // namespace tscom
