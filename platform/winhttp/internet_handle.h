// The objects behind HINTERNET handles (session, connection, request) and the table of live
// handles.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "tswinhttp/winhttp.h"

namespace tswinhttp {

class CurlRequest;

enum class HandleKind { kSession, kConnection, kRequest };

// Time-outs in milliseconds; a negative value waits without limit.
struct Timeouts {
    int resolveMs = -1;
    int connectMs = 60000;
    int sendMs = 30000;
    int receiveMs = 30000;
};

class InternetHandle {
  public:
    explicit InternetHandle(HandleKind kind) : kind_(kind) {}
    virtual ~InternetHandle() = default;
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;

    HandleKind Kind() const { return kind_; }
    // Called once, when the handle is closed, possibly while another thread is inside a call on it.
    virtual void OnClose() {}

  private:
    HandleKind kind_;
};

// Immutable after WinHttpOpen, except the time-outs (guarded by mutex).
class Session : public InternetHandle {
  public:
    Session() : InternetHandle(HandleKind::kSession) {}
    std::string userAgent;
    DWORD accessType = WINHTTP_ACCESS_TYPE_DEFAULT_PROXY;
    std::string proxy;   // named proxy
    std::string bypass;  // named proxy's bypass list
    Timeouts GetTimeouts() const {
        std::lock_guard<std::mutex> lock(mutex);
        return timeouts;
    }
    void SetTimeouts(const Timeouts& t) {
        std::lock_guard<std::mutex> lock(mutex);
        timeouts = t;
    }
    // The status callback that requests opened afterwards start with; returns the one before.
    WINHTTP_STATUS_CALLBACK SetStatusCallback(WINHTTP_STATUS_CALLBACK callback, DWORD flags) {
        std::lock_guard<std::mutex> lock(mutex);
        WINHTTP_STATUS_CALLBACK before = statusCallback;
        statusCallback = callback;
        notificationFlags = flags;
        return before;
    }
    void GetStatusCallback(WINHTTP_STATUS_CALLBACK* callback, DWORD* flags) const {
        std::lock_guard<std::mutex> lock(mutex);
        *callback = statusCallback;
        *flags = notificationFlags;
    }

  private:
    mutable std::mutex mutex;
    Timeouts timeouts;                                 // with mutex
    WINHTTP_STATUS_CALLBACK statusCallback = nullptr;  // with mutex
    DWORD notificationFlags = 0;                       // with mutex
};

// Immutable after WinHttpConnect; keeps its session alive.
class Connection : public InternetHandle {
  public:
    Connection() : InternetHandle(HandleKind::kConnection) {}
    std::shared_ptr<Session> session;
    std::string host;  // UTF-8, without brackets
    INTERNET_PORT port = INTERNET_DEFAULT_PORT;
};

// Owns the transfer; keeps its connection alive.
class Request : public InternetHandle {
  public:
    Request() : InternetHandle(HandleKind::kRequest) {}
    ~Request() override;
    void OnClose() override;
    std::shared_ptr<Connection> connection;
    std::unique_ptr<CurlRequest> transfer;  // created by WinHttpOpenRequest, never replaced
};

// Registers a new object and returns its handle value.
HINTERNET RegisterHandle(std::shared_ptr<InternetHandle> object);
// The live object of a handle, or null with the last error set: ERROR_INVALID_HANDLE for an
// unknown handle, ERROR_WINHTTP_INCORRECT_HANDLE_TYPE for one of another kind.
std::shared_ptr<InternetHandle> LookupHandle(HINTERNET handle);
template <class T>
std::shared_ptr<T> LookupHandleOf(HINTERNET handle, HandleKind kind) {
    std::shared_ptr<InternetHandle> object = LookupHandle(handle);
    if (!object) return nullptr;
    if (object->Kind() != kind) {
        SetLastError(ERROR_WINHTTP_INCORRECT_HANDLE_TYPE);
        return nullptr;
    }
    return std::static_pointer_cast<T>(object);
}
// Removes a handle from the table; the object lives on while a call still uses it.
bool UnregisterHandle(HINTERNET handle);

}  // namespace tswinhttp
