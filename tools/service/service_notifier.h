// ServiceNotifier: the recorder's messages to systemd (sd_notify): ready, a one-line status,
// reloading, stopping, and the watchdog's keep-alive from the recorder's own liveness check.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Without NOTIFY_SOCKET (not started by systemd as Type=notify) every call does nothing.
// Thread-safe, except StartWatchdog and StopWatchdog, which belong to one thread.
class ServiceNotifier {
  public:
    ServiceNotifier();
    ~ServiceNotifier() { StopWatchdog(); }
    ServiceNotifier(const ServiceNotifier&) = delete;
    ServiceNotifier& operator=(const ServiceNotifier&) = delete;

    bool Active() const { return active_; }
    // READY=1 with the status line.
    void Ready(const std::string& status);
    void Status(const std::string& status);
    void Reloading();
    void Stopping();

    // The watchdog interval systemd asked of this process (WatchdogSec=); zero when none.
    std::chrono::microseconds WatchdogInterval() const { return watchdog_; }
    // With a watchdog interval: sends WATCHDOG=1 every half interval while alive() holds; when
    // it does not, the keep-alive stops, so that systemd restarts the service. alive runs on
    // the watchdog's thread.
    void StartWatchdog(std::function<bool()> alive);
    void StopWatchdog();

  private:
    void Send(const std::string& message);

    bool active_ = false;
    std::chrono::microseconds watchdog_{0};
    std::thread thread_;
    std::mutex mutex_;  // guards stop_
    std::condition_variable wake_;
    bool stop_ = false;
};
