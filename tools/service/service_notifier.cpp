// ServiceNotifier: sd_notify messages and the watchdog's keep-alive.
#include "service_notifier.h"

#include <systemd/sd-daemon.h>

#include <cstdlib>

namespace {

// A status line is one line: systemd shows it as it stands.
std::string OneLine(const std::string& text) {
    // Line breaks separate the assignments of an sd_notify message, so one inside the text would
    // begin a new assignment.
    std::string line = text;
    for (char& c : line)
        if (c == '\n' || c == '\r') c = ' ';
    return line;
}

}  // namespace

ServiceNotifier::ServiceNotifier() {
    const char* socket = std::getenv("NOTIFY_SOCKET");
    active_ = socket && *socket;
    uint64_t usec = 0;
    // > 0 only when WATCHDOG_USEC is set and WATCHDOG_PID (if set) is this process.
    if (active_ && sd_watchdog_enabled(0, &usec) > 0) watchdog_ = std::chrono::microseconds(usec);
}

void ServiceNotifier::Send(const std::string& message) {
    // The 0 keeps NOTIFY_SOCKET in the environment; unsetting it would silence the later messages.
    if (active_) sd_notify(0, message.c_str());
}

void ServiceNotifier::Ready(const std::string& status) {
    Send("READY=1\nSTATUS=" + OneLine(status));
}

void ServiceNotifier::Status(const std::string& status) {
    Send("STATUS=" + OneLine(status));
}

// systemd regards the reload as finished at the next READY=1, so Ready has to follow.
void ServiceNotifier::Reloading() {
    Send("RELOADING=1");
}

void ServiceNotifier::Stopping() {
    Send("STOPPING=1");
}

void ServiceNotifier::StartWatchdog(std::function<bool()> alive) {
    // Assigning to a thread that is still joinable would terminate the process, so a second start
    // does nothing.
    if (!active_ || watchdog_.count() == 0 || thread_.joinable()) return;
    stop_ = false;
    thread_ = std::thread([this, alive = std::move(alive)] {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            // alive() runs without the lock, so StopWatchdog can set stop_ meanwhile. A 30 s
            // interval gives a check at once and then about every 15 s; a failed check skips only
            // its own message.
            lock.unlock();
            if (alive()) Send("WATCHDOG=1");
            lock.lock();
            wake_.wait_for(lock, watchdog_ / 2, [this] { return stop_; });
        }
    });
}

void ServiceNotifier::StopWatchdog() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    // The lock is released before the join because the thread needs it to leave its loop. The join
    // also waits for a running alive().
    wake_.notify_all();
    thread_.join();
}
