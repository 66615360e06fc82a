// A scripted HTTP server on 127.0.0.1 for tests.
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tstest {

namespace {

// Port and address are stored in network byte order; port 0 lets bind pick a free port.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

// ---- ServerConnection ----

ServerConnection::~ServerConnection() {
    if (fd_ >= 0) Close();
}

std::string ServerConnection::ReadRequest(int timeoutMs) {
    std::string request;
    // The deadline is fixed once, so a peer that trickles its request cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (request.find("\r\n\r\n") == std::string::npos) {
        if (server_.Stopping() || fd_ < 0) return "";
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return "";
        pollfd p{fd_, POLLIN, 0};
        // Waiting in slices of at most 100 ms lets the loop notice a server stop long before the
        // deadline.
        if (poll(&p, 1, int(std::min<long long>(left, 100))) <= 0) continue;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        // A request cut off before its empty line is dropped here and never reaches Requests().
        if (n <= 0) return "";
        request.append(buffer, size_t(n));
    }
    server_.AddRequest(request);
    return request;
}

bool ServerConnection::Send(std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (server_.Stopping() || fd_ < 0) return false;
        pollfd p{fd_, POLLOUT, 0};
        // A peer that stops reading blocks progress without an error, so this retries until there
        // is room or the server stops; there is no other time limit.
        if (poll(&p, 1, 100) <= 0) continue;
        // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write
        // to a closed peer into an error return instead of a SIGPIPE that would end the test
        // process.
        const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += size_t(n);
        sent_ += uint64_t(n);
    }
    return true;
}

bool ServerConnection::SendSplit(std::string_view bytes, const std::vector<size_t>& cuts,
                                 int pauseMs) {
    size_t from = 0;
    for (size_t cut : cuts) {
        // Cuts are offsets from the start of bytes, in ascending order. With 10 bytes and cuts {3,
        // 3, 50}, bytes 0-2 go out, the second 3 is skipped, 50 is clamped to 10 and sends bytes
        // 3-9, and the final Send has nothing left and succeeds.
        cut = std::min(cut, bytes.size());
        if (cut <= from) continue;
        if (!Send(bytes.substr(from, cut - from)) || !Pause(pauseMs)) return false;
        from = cut;
    }
    return Send(bytes.substr(from));
}

bool ServerConnection::Pause(int ms) {
    // Only a server stop cuts the wait short; a peer that has gone shows up at the next Send.
    return !server_.WaitStop(ms);
}

void ServerConnection::Stall() {
    while (!server_.Stopping() && fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            char buffer[4096];
            if (recv(fd_, buffer, sizeof buffer, 0) <= 0) return;  // the peer closed
        }
    }
}

void ServerConnection::Close() {
    if (fd_ < 0) return;
    {
        // The descriptor leaves openFds_ before it is closed. Stop shuts down everything in that
        // list under the same mutex, and a closed number could already belong to another socket.
        std::lock_guard<std::mutex> lock(server_.mutex_);
        auto& fds = server_.openFds_;
        fds.erase(std::remove(fds.begin(), fds.end(), fd_), fds.end());
    }
    shutdown(fd_, SHUT_WR);
    close(fd_);
    // With -1, later Send and ReadRequest calls fail, Stall returns, and the destructor does not
    // close again.
    fd_ = -1;
}

void ServerConnection::Reset() {
    if (fd_ < 0) return;
    // Lingering switched on with a time of 0 makes close discard unsent data and send RST. There
    // is no shutdown here, unlike in Close, because that would send a FIN first.
    linger hard{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        auto& fds = server_.openFds_;
        fds.erase(std::remove(fds.begin(), fds.end(), fd_), fds.end());
    }
    close(fd_);
    fd_ = -1;
}

// ---- LoopbackServer ----

LoopbackServer::LoopbackServer(Handler handler) : handler_(std::move(handler)) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("socket");
    const int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(0);
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, handler_ ? 64 : 0) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        close(listenFd_);
        throw std::runtime_error("bind/listen on 127.0.0.1");
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Started last, because AcceptLoop uses the listening socket at once.
    if (handler_) acceptThread_ = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    Stop();
}

std::string LoopbackServer::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::string(path);
}

std::vector<std::string> LoopbackServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void LoopbackServer::AddRequest(std::string request) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
}

bool LoopbackServer::WaitStop(int ms) {
    // Stop sets stopping_ under this mutex, so its notification cannot slip in between the
    // predicate check and the wait. If the server is already stopping, this returns true at once.
    std::unique_lock<std::mutex> lock(mutex_);
    return stopped_.wait_for(lock, std::chrono::milliseconds(ms),
                             [this] { return stopping_.load(); });
}

void LoopbackServer::AcceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int one = 1;
        // Without TCP_NODELAY small writes could be merged, which would blur the pieces of
        // SendSplit and single-byte sends.
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ++connections_;
        std::lock_guard<std::mutex> lock(mutex_);
        // Stop may have run since the accept. Its pass over openFds_ would have missed this
        // socket, so a handler started now would not be woken by it.
        if (stopping_) {
            close(fd);
            break;
        }
        openFds_.push_back(fd);
        // The connection lives on the handler's thread, so returning from the handler closes the
        // socket. All these threads share one handler_, so state it captures can be used
        // concurrently.
        threads_.emplace_back([this, fd] {
            ServerConnection connection(*this, fd);
            handler_(connection);
        });
    }
}

void LoopbackServer::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // A call after a completed Stop ends here, as when the destructor follows an explicit
        // Stop.
        if (stopping_ && listenFd_ < 0) return;
        stopping_ = true;
        if (listenFd_ >= 0) shutdown(listenFd_, SHUT_RDWR);  // wakes the accept loop
        // Wake handlers blocked in the kernel; each closes its own socket.
        for (int fd : openFds_) shutdown(fd, SHUT_RDWR);
    }
    stopped_.notify_all();
    // The accept thread is the only one adding to threads_, so once it has ended the swap below
    // collects every handler thread.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        threads.swap(threads_);
    }
    // Joined without the mutex, which handlers still need in Close and AddRequest; holding it
    // would deadlock.
    for (std::thread& t : threads) t.join();
    if (listenFd_ >= 0) close(listenFd_);
    listenFd_ = -1;
}

// ---- helpers ----

uint16_t UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr = Loopback(0);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // Nothing reserves the port after this, so another socket may take it later.
    close(fd);
    return ntohs(addr.sin_port);
}

bool IsListening(uint16_t port) {
    // The kernel's socket table, so that probing never takes the place of a one-client server's
    // only client.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first line holds the column titles. A table that cannot be opened yields no lines
        // and is passed over.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const size_t colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;
            // The local field is a hexadecimal address:port; "0100007F:1F90" gives 0x1F90, port
            // 8080. Only the port is compared, so a listener on another local address counts too.
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
        }
    }
    return false;
}

bool WaitForListener(uint16_t port, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The time is checked before each probe, so a timeoutMs of 0 returns false without looking.
    while (std::chrono::steady_clock::now() < deadline) {
        if (IsListening(port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

std::string ResponseHead(std::string_view statusLine, const std::vector<std::string>& headers) {
    std::string head(statusLine);
    head += "\r\n";
    for (const std::string& h : headers) head += h + "\r\n";
    // Header lines are passed without line ends; this last CR LF forms the empty line that ends
    // the head.
    head += "\r\n";
    return head;
}

std::string MultipartPart(std::string_view boundary, std::string_view data,
                          const std::vector<std::string>& headers) {
    std::string part = "--" + std::string(boundary) + "\r\n";
    for (const std::string& h : headers) part += h + "\r\n";
    part += "\r\n";
    part += data;
    part += "\r\n";
    return part;
}

std::string MultipartStreamHead(std::string_view boundary) {
    return ResponseHead("HTTP/1.1 200 OK", {"Content-Type: multipart/x-mixed-replace;boundary=" +
                                            std::string(boundary)});
}

void StreamJpegParts(ServerConnection& c, std::string_view boundary, std::string_view jpeg,
                     int pauseMs) {
    // Built once and resent unchanged. Content-Length counts the JPEG bytes only, not the CR LF
    // that MultipartPart puts after them.
    const std::string part = MultipartPart(
        boundary, jpeg,
        {"Content-Type: image/jpeg", "Content-Length: " + std::to_string(jpeg.size())});
    while (c.Send(part) && c.Pause(pauseMs)) {
    }
}

}  // namespace tstest
