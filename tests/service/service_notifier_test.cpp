// ServiceNotifier and the journal's line priorities: the messages systemd would read, caught on
// a NOTIFY_SOCKET of the test's own.
#include "service_notifier.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "journal_log.h"
#include "temp_dir.h"

namespace {

// A datagram socket where systemd's would be, named by NOTIFY_SOCKET while it lives.
class NotifySocket {
  public:
    // Creates and binds the socket before setting NOTIFY_SOCKET, so the variable names a socket
    // that can already receive. The path must fit sun_path with its terminating zero (108 bytes on
    // Linux), because snprintf cuts a longer one.
    explicit NotifySocket(const std::string& path) {
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << path;
        setenv("NOTIFY_SOCKET", path.c_str(), 1);
    }
    // The environment belongs to the whole process, so the watchdog variables that some tests set
    // are cleared here too; otherwise they would reach the next test.
    ~NotifySocket() {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        unsetenv("WATCHDOG_PID");
        close(fd_);
    }
    // The next message, "" when none came within ms.
    std::string Next(int ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1) return "";
        char buffer[4096];
        // A datagram socket hands over one whole message per recv, so a READY line and its STATUS
        // line sent together come back as one string.
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        return n > 0 ? std::string(buffer, size_t(n)) : "";
    }

  private:
    int fd_ = -1;
};

}  // namespace

TEST(ServiceNotifier, SaysReadyStatusAndStopping) {
    tstest::TempDir dir;
    // Declared between dir and notifier because locals are destroyed in reverse order: the
    // notifier goes while the socket is still bound, and the socket closes before its folder goes.
    NotifySocket systemd(dir.File("notify"));
    ServiceNotifier notifier;
    ASSERT_TRUE(notifier.Active());
    EXPECT_EQ(notifier.WatchdogInterval().count(), 0);
    // A newline separates assignments in the notify protocol, so the one inside this text has to
    // arrive as a space or it would end STATUS early.
    notifier.Ready("2 cameras recording\n1 left out");
    EXPECT_EQ(systemd.Next(2000), "READY=1\nSTATUS=2 cameras recording 1 left out");
    notifier.Status("door: connecting");
    EXPECT_EQ(systemd.Next(2000), "STATUS=door: connecting");
    notifier.Reloading();
    EXPECT_EQ(systemd.Next(2000), "RELOADING=1");
    notifier.Stopping();
    EXPECT_EQ(systemd.Next(2000), "STOPPING=1");
    notifier.StartWatchdog([] { return true; });  // no WatchdogSec: no keep-alive
    EXPECT_EQ(systemd.Next(300), "");
}

TEST(ServiceNotifier, KeepsTheWatchdogAliveOnlyWhileTheCheckHolds) {
    tstest::TempDir dir;
    NotifySocket systemd(dir.File("notify"));
    // The value is in microseconds: 200000 is a keep-alive limit of 0.2 s, and WATCHDOG_PID must
    // be this process for it to count.
    setenv("WATCHDOG_USEC", "200000", 1);
    setenv("WATCHDOG_PID", std::to_string(getpid()).c_str(), 1);
    ServiceNotifier notifier;
    EXPECT_EQ(notifier.WatchdogInterval().count(), 200000);
    // Atomic because the check runs while this thread is blocked in Next, and so on another
    // thread.
    std::atomic<bool> alive{true};
    notifier.StartWatchdog([&] { return alive.load(); });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(systemd.Next(2000), "WATCHDOG=1") << i;
    alive = false;
    systemd.Next(300);                 // one may have been on its way
    // 500 ms is two and a half watchdog intervals, long enough for a keep-alive to show up if any
    // were still being sent.
    EXPECT_EQ(systemd.Next(500), "");  // then none: systemd would restart the service
    alive = true;
    EXPECT_EQ(systemd.Next(2000), "WATCHDOG=1");
    notifier.StopWatchdog();
    systemd.Next(150);
    EXPECT_EQ(systemd.Next(400), "");
}

TEST(ServiceNotifier, SilentWithoutSystemdAndForAnotherProcesssWatchdog) {
    // The test run may itself have inherited a NOTIFY_SOCKET, so it is removed before the inactive
    // case is checked.
    unsetenv("NOTIFY_SOCKET");
    EXPECT_FALSE(ServiceNotifier().Active());
    tstest::TempDir dir;
    NotifySocket systemd(dir.File("notify"));
    setenv("WATCHDOG_USEC", "200000", 1);
    // The interval is set but addressed to another process id, so it must read as 0, the same as
    // no watchdog.
    setenv("WATCHDOG_PID", std::to_string(getpid() + 1).c_str(), 1);
    EXPECT_EQ(ServiceNotifier().WatchdogInterval().count(), 0);
}

TEST(JournalLog, PrioritiesOnlyOnTheJournalsStream) {
    EXPECT_EQ(JournalLine(true, LogPriority::kError, "door: no space left"),
              "<3>door: no space left");
    EXPECT_EQ(JournalLine(true, LogPriority::kInfo, "door: new file"), "<6>door: new file");
    EXPECT_EQ(JournalLine(false, LogPriority::kError, "door: x"), "door: x");
    // JOURNAL_STREAM names stderr's device and inode; another file's are not the journal.
    struct stat st {};
    ASSERT_EQ(fstat(STDERR_FILENO, &st), 0);
    const std::string mine = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    setenv("JOURNAL_STREAM", mine.c_str(), 1);
    EXPECT_TRUE(StderrIsJournal());
    // Same device but a different inode: a match on the device alone must not be enough.
    setenv("JOURNAL_STREAM", (std::to_string(st.st_dev) + ":1").c_str(), 1);
    EXPECT_FALSE(StderrIsJournal());
    unsetenv("JOURNAL_STREAM");
    EXPECT_FALSE(StderrIsJournal());
}
