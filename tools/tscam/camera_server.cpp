// CameraServer: the test camera's HTTP side: listens on 127.0.0.1, one thread per client, each
// streaming its own test pattern as multipart JPEG, with injected faults.
#include "camera_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "test_pattern.h"

namespace {

// Limits the request head, so a client that never sends the empty line cannot make the string grow
// without end.
constexpr size_t kMaxRequest = 16 * 1024;
// Counts the entries of clients_, including ended connections that Reap has not yet collected.
constexpr size_t kMaxClients = 64;
// Covers the whole head and not each read, so sending it byte by byte gains no time.
constexpr int kRequestTimeoutMs = 5000;

// send may take only part of the bytes, so the loop goes on from the offset. MSG_NOSIGNAL turns a
// closed connection into an error return; without it SIGPIPE would end the process.
bool SendAll(int fd, const std::string& bytes) {
    size_t off = 0;
    while (off < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += size_t(n);
    }
    return true;
}

// Reads up to the empty line that ends the request head; "" on time-out, close or overflow.
std::string ReadRequest(int fd) {
    std::string request;
    char buf[2048];
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
    while (request.find("\r\n\r\n") == std::string::npos) {
        // The time left is worked out anew for each poll, which keeps the single deadline however
        // many pieces arrive.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) return {};
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        request.append(buf, size_t(n));
        if (request.size() > kMaxRequest) return {};
    }
    return request;
}

// extra has to be whole header lines, each ending in "\r\n", as it is placed straight before
// Content-Type.
std::string SimpleResponse(const char* status, const std::string& extra = "") {
    return std::string("HTTP/1.1 ") + status + "\r\n" + extra +
           "Content-Type: text/plain\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

}  // namespace

CameraServer::CameraServer(CameraOptions options) : options_(std::move(options)) {
    // login_ stays null without a user, and Login then accepts the first request it reads.
    if (options_.user.empty()) return;
    LoginOptions login;
    login.user = options_.user;
    login.password = options_.password;
    login.basic = options_.auth == "basic";
    if (options_.auth == "digest") login.digest = {"MD5"};
    if (options_.auth == "digest-sha256") login.digest = {"SHA-256"};
    login_ = std::make_unique<HttpLogin>(std::move(login));
}

// Stop comes first because Reap joins the client threads, and one that is still streaming ends
// only when its socket is shut down or stopping_ is set.
CameraServer::~CameraServer() {
    Stop();
    Reap(true);
    if (listenFd_ >= 0) close(listenFd_);
}

bool CameraServer::Listen(std::string* error) {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) {
        *error = std::strerror(errno);
        return false;
    }
    const int on = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(options_.port);
    // After a failure here the socket stays in listenFd_, and the destructor closes it.
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd_, 16) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    socklen_t len = sizeof addr;
    // With port 0 the kernel picks a free port, so the real number is read back for Port().
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    return true;
}

void CameraServer::Stop() {
    // stopping_ changes under the mutex so that a thread about to wait in SleepUntil cannot miss
    // the wake-up. Run tests it under the same mutex before adding a client: a new connection is
    // either in the list for the shutdown below or refused.
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Unblocks clients waiting in send or recv; their threads then end.
    for (auto& c : clients_)
        if (!c->done) shutdown(c->fd, SHUT_RDWR);
    stopped_.notify_all();
}

// Moves the clients out under the lock, then joins them without it: a client thread may need
// mutex_ in SleepUntil, and joining it while holding the lock would deadlock. With all set,
// threads still at work are waited for, so Stop must have been called.
void CameraServer::Reap(bool all) {
    std::list<std::unique_ptr<Client>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (all || (*it)->done) {
                finished.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& c : finished) {
        if (c->thread.joinable()) c->thread.join();
        // Closed only after the client has left clients_, so Stop cannot shut down a descriptor
        // number that the system has given to something else.
        close(c->fd);
    }
}

void CameraServer::Run() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        // The time-out bounds how long Stop goes unnoticed and how long ended clients wait to be
        // reaped when nobody connects.
        const int ready = poll(&p, 1, 200);
        Reap(false);
        if (ready <= 0) continue;
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_ || clients_.size() >= kMaxClients) {
            SendAll(fd, SimpleResponse("503 Service Unavailable"));
            close(fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->number = ++connections_;
        client->fd = fd;
        // The Client lives on the heap, so this pointer stays valid while its owner moves between
        // lists. Reap joins the thread before the object is destroyed.
        Client* raw = client.get();
        clients_.push_back(std::move(client));
        raw->thread = std::thread([this, raw] {
            Serve(*raw);
            // Set last, since Reap takes it to mean that the join will not wait for any more
            // serving.
            raw->done = true;
        });
    }
    Reap(true);
}

bool CameraServer::Login(const Client& client, std::string* request) {
    const int fd = client.fd;
    // A client answering a challenge sends its next request on the same connection; a few
    // rounds are enough for any login (Basic, a challenge, a stale nonce).
    constexpr int kMaxRounds = 4;
    // A Digest client typically takes two rounds: a request without credentials gets 401 with the
    // challenge, and the next one answers it. The 401 carries no "Connection: close", as the
    // answer is read from this same socket. After four refusals the connection is given up.
    for (int round = 0; round < kMaxRounds; ++round) {
        *request = ReadRequest(fd);
        if (request->empty()) return false;
        if (!login_) return true;
        const HttpLogin::Verdict verdict = login_->Check(*request);
        if (verdict == HttpLogin::Verdict::kAccepted) return true;
        LogRequest(client, *request, 401);
        const std::string challenge = login_->Challenge(verdict == HttpLogin::Verdict::kStale);
        const std::string unauthorized = "HTTP/1.1 401 Unauthorized\r\n" + challenge +
                                         "Content-Type: text/plain\r\nContent-Length: 0\r\n\r\n";
        if (!SendAll(fd, unauthorized)) return false;
    }
    return false;
}

void CameraServer::Serve(Client& client) {
    std::string request;
    if (!Login(client, &request)) return;
    const size_t lineEnd = request.find("\r\n");
    const std::string line = request.substr(0, lineEnd);
    const size_t sp1 = line.find(' ');
    // sp2 is npos when either space is missing, so one test below covers both cases. "GET /a?x=1
    // HTTP/1.1" has sp1 at 3 and sp2 at 10, which gives the target "/a?x=1".
    const size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) {
        LogRequest(client, request, 400);
        SendAll(client.fd, SimpleResponse("400 Bad Request"));
        return;
    }
    const std::string method = line.substr(0, sp1);
    std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    // The query is dropped before the comparison with options_.path; without a '?' find returns
    // npos and the target stays whole.
    target = target.substr(0, target.find('?'));
    if (method != "GET") {
        LogRequest(client, request, 405);
        SendAll(client.fd, SimpleResponse("405 Method Not Allowed", "Allow: GET\r\n"));
    } else if (target != options_.path) {
        LogRequest(client, request, 404);
        SendAll(client.fd, SimpleResponse("404 Not Found"));
    } else {
        // Logged before streaming, as Stream returns only when the connection is over.
        LogRequest(client, request, 200);
        Stream(client.fd);
    }
}

void CameraServer::LogRequest(const Client& client, const std::string& request, int status) const {
    if (!options_.logRequests) return;
    const std::string line = request.substr(0, request.find("\r\n"));
    // The scheme is the Authorization value's first word; the credentials are never printed.
    std::string scheme = "none";
    // Each "\r\n" is followed by a header line, so the name is compared two characters further on,
    // ignoring case. "Authorization: Digest username=..." is logged as "digest", and a request
    // without the header as "none".
    for (size_t at = request.find("\r\n"); at != std::string::npos;
         at = request.find("\r\n", at + 2)) {
        constexpr char kName[] = "authorization:";
        if (strncasecmp(request.c_str() + at + 2, kName, sizeof kName - 1) != 0) continue;
        size_t start = at + 2 + sizeof kName - 1;
        while (start < request.size() && request[start] == ' ') ++start;
        const size_t end = request.find_first_of(" \r", start);
        scheme = request.substr(start, end == std::string::npos ? end : end - start);
        for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
        break;
    }
    // One printf per line, so lines of concurrent connections do not mix.
    std::printf("request %llu \"%s\" authorization=%s status=%d\n",
                static_cast<unsigned long long>(client.number), line.c_str(), scheme.c_str(),
                status);
    // Without the flush, lines written to a pipe or file would sit in the buffer until it fills.
    std::fflush(stdout);
}

bool CameraServer::SleepUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    // wait_until returns the predicate's value, here negated: true means the deadline was reached
    // without a stop. A deadline already past returns at once.
    return !stopped_.wait_until(lock, deadline, [this] { return stopping_.load(); });
}

void CameraServer::Stream(int fd) {
    // noBoundary changes only this header; the parts below still begin with the boundary.
    std::string head = "HTTP/1.1 200 OK\r\nContent-Type: multipart/x-mixed-replace" +
                       (options_.noBoundary ? std::string() : "; boundary=" + options_.boundary) +
                       "\r\nCache-Control: no-cache\r\nConnection: close\r\n\r\n";
    if (!SendAll(fd, head)) return;
    TestPattern pattern(options_.width, options_.height);
    if (!pattern.Ok()) return;
    const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(1.0 / options_.fps));
    auto deadline = std::chrono::steady_clock::now();
    for (uint64_t sent = 0;; ++sent) {
        // Tested before frame sent + 1 goes out, so closeAfter 3 lets exactly three frames
        // through. It comes before the stall test and wins when both numbers are equal.
        if (options_.closeAfter && sent == options_.closeAfter) return;
        if (options_.stallAfter && sent == options_.stallAfter) {
            // Silent but open until the client leaves or the server stops.
            char buf[512];
            while (!stopping_) {
                pollfd p{fd, POLLIN, 0};
                // Whatever the client sends is read and thrown away; a result of 0 or less means
                // that it has left.
                if (poll(&p, 1, 200) > 0 && recv(fd, buf, sizeof buf, 0) <= 0) return;
            }
            return;
        }
        const uint64_t n = sent + 1;
        std::string jpeg;
        // Frames count from 1, so corruptEvery 10 spoils frames 10, 20 and so on. The part keeps a
        // correct Content-Length (4 + 600 + 2 = 606), leaving the multipart framing intact.
        if (options_.corruptEvery && n % options_.corruptEvery == 0)
            jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(600, '\x5A') + "\xFF\xD9";
        else
            jpeg = pattern.Jpeg(n);
        const std::string part =
            "--" + options_.boundary +
            "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
            "\r\n\r\n" + jpeg + "\r\n";
        if (!SendAll(fd, part)) return;
        // Steps from the previous deadline and not from now, so sending time does not add up: at
        // 25 fps the deadlines stay 40 ms apart. After a slow send, frames follow without a pause
        // until the schedule is caught up.
        deadline += period;
        if (!SleepUntil(deadline)) return;
    }
}
