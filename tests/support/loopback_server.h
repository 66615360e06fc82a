// A scripted HTTP server on 127.0.0.1 for tests: canned bytes with split points, stalls, early
// close or reset, chosen status and headers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tstest {

class LoopbackServer;

// One accepted connection. Its handler runs on a thread of its own; every call returns early
// (false or "") once the server stops or the peer has gone.
class ServerConnection {
  public:
    ServerConnection(LoopbackServer& server, int fd) : server_(server), fd_(fd) {}
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Reads up to the end of the request headers (an empty line) and records the request on the
    // server. "" when the peer closed first or nothing came within timeoutMs.
    std::string ReadRequest(int timeoutMs = 5000);
    // Writes all bytes (one write call each, TCP_NODELAY set): false when the peer is gone.
    bool Send(std::string_view bytes);
    // Writes bytes in pieces cut at the given offsets, pausing pauseMs after each piece.
    bool SendSplit(std::string_view bytes, const std::vector<size_t>& cuts, int pauseMs = 20);
    // Waits ms; false when the server stopped meanwhile.
    bool Pause(int ms);
    // Keeps the connection open without sending until the peer closes it or the server stops.
    void Stall();
    // Ends the connection normally (FIN) or abortively (RST).
    void Close();
    void Reset();
    uint64_t BytesSent() const { return sent_; }

  private:
    friend class LoopbackServer;
    LoopbackServer& server_;
    int fd_;
    std::atomic<uint64_t> sent_{0};
};

using Handler = std::function<void(ServerConnection&)>;

// Listens on 127.0.0.1 at an ephemeral port and runs the handler for every connection it
// accepts. Without a handler it listens but never accepts (backlog 0), so connections beyond
// the first stay unanswered. Thread-safe; the destructor stops the server and joins its threads.
class LoopbackServer {
  public:
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:PORT/" followed by path.
    std::string Url(std::string_view path = "") const;
    // The requests read by ReadRequest, in order.
    std::vector<std::string> Requests() const;
    int Connections() const { return connections_; }
    bool Stopping() const { return stopping_; }
    void Stop();

  private:
    friend class ServerConnection;
    void AcceptLoop();
    void AddRequest(std::string request);
    bool WaitStop(int ms);  // true when stopping

    Handler handler_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptThread_;

    mutable std::mutex mutex_;  // guards the fields below
    std::condition_variable stopped_;
    std::vector<std::string> requests_;
    std::vector<int> openFds_;
    std::vector<std::thread> threads_;
};

// A TCP port on 127.0.0.1 where nothing listens (bound, then released).
uint16_t UnusedPort();
// Whether a socket listens on the port, seen in the kernel's socket table without connecting
// (a server that takes one client only stays untouched).
bool IsListening(uint16_t port);
// Waits up to timeoutMs until IsListening(port).
bool WaitForListener(uint16_t port, int timeoutMs);

// "HTTP/1.1 200 OK\r\n" style head: the status line, each header line, and the empty line.
std::string ResponseHead(std::string_view statusLine, const std::vector<std::string>& headers);
// One multipart part: "--boundary\r\n", the header lines, an empty line, the data and "\r\n".
std::string MultipartPart(std::string_view boundary, std::string_view data,
                          const std::vector<std::string>& headers);
// The head of a 200 response whose body is a multipart/x-mixed-replace stream with boundary.
std::string MultipartStreamHead(std::string_view boundary);
// Sends jpeg as an image/jpeg part (with its Content-Length) every pauseMs until the peer
// or the server goes.
void StreamJpegParts(ServerConnection& c, std::string_view boundary, std::string_view jpeg,
                     int pauseMs);

}  // namespace tstest
