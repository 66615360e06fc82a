// HttpService: the recorder's HTTP side over libmicrohttpd: /metrics, /healthz, /readyz, each
// camera's snapshot and live stream, and a page that shows them.
#pragma once

#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "service_model.h"

// Where to listen: "PORT" (127.0.0.1), "ADDR:PORT" or "[ADDR6]:PORT", numeric addresses only
// (nothing is looked up). Port 0 takes a free one.
struct HttpAddress {
    sockaddr_storage address{};
    socklen_t length = 0;
    bool loopback = true;  // 127.0.0.0/8 or ::1
    std::string shown;     // as the user wrote it, for messages
};
bool ParseHttpAddress(const std::string& text, HttpAddress* out, std::string* error);

struct HttpAccess {
    std::string user;  // empty: no login asked
    std::string password;
};

// Start and Stop belong to one thread; the requests run on the library's threads (one per
// connection) and call the model's thread-safe members only. Every request ends: a live
// stream sends at least a picture a second (the newest again when no new one came) and stops
// when the service stops.
class HttpService {
  public:
    explicit HttpService(ServiceModel& model) : model_(model) {}
    ~HttpService() { Stop(); }
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Listens on address; a login is required for every page when access.user is set. Bound
    // beyond loopback, a login is required: false otherwise, as when the address cannot be
    // bound, with *error set.
    bool Start(const HttpAddress& address, HttpAccess access, std::string* error);
    // Ends every request (streams included) and closes the socket. Idempotent.
    void Stop();
    // The port listened on (the one taken for port 0); 0 when not started.
    uint16_t Port() const { return port_; }

  private:
    struct Stream;
    static int Handle(void* self, void* connection, const char* url, const char* method);
    int Answer(void* connection, const std::string& url, bool head);
    bool Authorized(void* connection);

    ServiceModel& model_;
    HttpAccess access_;
    void* daemon_ = nullptr;  // struct MHD_Daemon
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
};
