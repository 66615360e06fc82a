// CameraServer: the test camera's HTTP side: listens on 127.0.0.1, one thread per client, each
// streaming its own test pattern as multipart JPEG, with injected faults.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "http_login.h"

struct CameraOptions {
    uint16_t port = 8080;
    double fps = 25;
    int width = 320;
    int height = 240;
    std::string user;      // empty: no credentials asked for
    std::string password;  // never printed
    // The login asked for with a user: "basic", "digest" (MD5 with qop=auth) or
    // "digest-sha256" (SHA-256 with qop=auth); a Digest camera refuses Basic.
    std::string auth = "basic";
    std::string path = "/MJPEG.CGI";
    std::string boundary = "tscamframe";
    // Faults, per connection; 0 means off.
    uint64_t stallAfter = 0;    // send no more after this many frames, keep the socket open
    uint64_t closeAfter = 0;    // close the connection after this many frames
    uint64_t corruptEvery = 0;  // every N-th frame is an undecodable JPEG
    bool noBoundary = false;    // the Content-Type names no boundary
    // One line per request on standard output: the connection's number, the request line, the
    // scheme of its Authorization header and the status answered.
    bool logRequests = false;
};

class CameraServer {
  public:
    explicit CameraServer(CameraOptions options);
    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

    // Binds and listens; false with *error set when it cannot.
    bool Listen(std::string* error);
    uint16_t Port() const { return port_; }
    // Accepts clients until Stop, then ends every connection and joins the client threads.
    void Run();
    // Thread-safe; may be called before Run returns from any thread.
    void Stop();

  private:
    struct Client {
        uint64_t number = 0;  // counts the connections from 1
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };
    void Serve(Client& client);
    // Answers requests until one is authorized (true, with its head in *request), or the
    // client leaves, refuses or was refused too often (false).
    bool Login(const Client& client, std::string* request);
    // With logRequests: the request's line on standard output (thread-safe).
    void LogRequest(const Client& client, const std::string& request, int status) const;
    void Stream(int fd);
    // Waits until the deadline or Stop; false when stopping.
    bool SleepUntil(std::chrono::steady_clock::time_point deadline);
    void Reap(bool all);

    const CameraOptions options_;
    std::unique_ptr<HttpLogin> login_;  // null without a user
    int listenFd_ = -1;
    uint16_t port_ = 0;
    uint64_t connections_ = 0;  // accepted so far; the accepting thread's only
    std::atomic<bool> stopping_{false};

    std::mutex mutex_;  // guards clients_ and pairs with stopped_
    std::condition_variable stopped_;
    std::list<std::unique_ptr<Client>> clients_;
};
