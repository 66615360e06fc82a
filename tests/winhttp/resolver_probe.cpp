// Runs one request in a private network namespace whose name server is on its own loopback, so
// name look-ups fail or block for real without any packet leaving the machine.
//
// Usage: winhttp_resolver_probe refused|silent
//   refused: nothing listens on port 53; the look-up fails at once.
//   silent:  a UDP socket on port 53 swallows the queries; the look-up blocks for 30 s.
// Prints "error=<GetLastError of WinHttpSendRequest>" and exits 0; exits 77 when the namespace
// cannot be set up (no user namespaces here).
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tswinhttp/winhttp.h"

namespace {

bool WriteText(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    return ok;
}

bool EnterPrivateNetwork() {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) return false;
    WriteText("/proc/self/setgroups", "deny");
    if (!WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return false;
    // Loopback up, and a resolver configuration that names only this namespace's loopback.
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    if (ioctl(s, SIOCGIFFLAGS, &ifr) != 0) return false;
    ifr.ifr_flags = short(ifr.ifr_flags | IFF_UP);
    if (ioctl(s, SIOCSIFFLAGS, &ifr) != 0) return false;
    close(s);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    char conf[] = "/tmp/ts-resolv-XXXXXX";
    const int fd = mkstemp(conf);
    if (fd < 0) return false;
    const std::string text = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    const bool mounted = written && mount(conf, "/etc/resolv.conf", nullptr, MS_BIND, nullptr) == 0;
    unlink(conf);
    return mounted;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string mode = argv[1];
    if (!EnterPrivateNetwork()) {
        std::puts("unsupported");
        return 77;
    }
    int dns = -1;
    if (mode == "silent") {
        dns = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(53);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(dns, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 3;
    }
    HINTERNET session = WinHttpOpen(u"probe", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, 0);
    WinHttpSetTimeouts(session, 500, 500, 500, 500);
    HINTERNET connect = WinHttpConnect(session, u"camera.invalid", 80, 0);
    HINTERNET request =
        WinHttpOpenRequest(connect, u"GET", u"MJPEG.CGI", nullptr, nullptr, nullptr, 0);
    DWORD error = 0;
    if (!WinHttpSendRequest(request, nullptr, 0, nullptr, 0, 0, 0)) error = GetLastError();
    WinHttpCloseHandle(request);
    WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session);
    std::printf("error=%u\n", unsigned(error));
    std::fflush(stdout);
    // The resolver thread may still block; leave without waiting for it.
    _exit(0);
}
