/*
 * Runs a thread that processes the system bus, passes each PrepareForSleep signal to the
 * process-wide subscriber and holds logind's delay inhibitor between suspends. power_monitor_start
 * claims the subscriber slot, opens the bus and starts the monitor; the thread then dispatches
 * signals through on_prepare_for_sleep to notify. m_bus and m_delay_fd need no lock: the starting
 * thread uses them before the monitor thread exists, the destroying thread after joining it.
 */
#include "tavik/system_sleep/power_monitor.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <expected>
#include <mutex>
#include <utility>
#include <thread>

#include "log_targets.h"
#include "logind.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"

namespace tavik::system_sleep {

namespace {

// How long the monitor thread waits for bus traffic before it looks at its
// stop token again.
constexpr std::uint64_t WAIT_USEC = 200'000;

// The one subscriber of the process. Held only while the reference is
// copied or swapped; the subscriber itself is called without it.
std::mutex g_subscriber_mutex;
std::shared_ptr<const PowerSubscriber> g_subscriber;

void clear_subscriber() {
  // Declared before the lock, so it is destroyed after the unlock: a subscriber whose last
  // reference goes here runs its destructor without the mutex.
  std::shared_ptr<const PowerSubscriber> dropped;
  std::lock_guard lock(g_subscriber_mutex);
  dropped = std::exchange(g_subscriber, nullptr);
}

void notify(bool resumed) {
  std::shared_ptr<const PowerSubscriber> subscriber;
  {
    std::lock_guard lock(g_subscriber_mutex);
    subscriber = g_subscriber;
  }
  if (!subscriber || !*subscriber) return;
  // A failure inside the subscriber must not end the monitor thread.
  try {
    (*subscriber)(resumed);
  } catch (const std::exception& e) {
    TAVIK_LOG_WARN(log_target::LOGIND, "power monitor: subscriber failed: {}", e.what());
  } catch (...) {
    TAVIK_LOG_WARN(log_target::LOGIND, "power monitor: subscriber failed");
  }
}

class LogindPowerMonitor final : public PowerMonitor {
 public:
  explicit LogindPowerMonitor(sd_bus* bus) : m_bus(bus) {}

  std::expected<void, std::string> start() {
    // Subscribing comes before the inhibitor: once logind waits for us, the signal that leads to
    // the release is already being received.
    int r = sd_bus_match_signal(m_bus, &m_slot, logind::SERVICE, logind::PATH, logind::MANAGER, "PrepareForSleep",
                                &LogindPowerMonitor::on_prepare_for_sleep, this);
    if (r < 0) return std::unexpected(logind::error_text(r, "subscribe to PrepareForSleep"));
    take_delay_lock();
    m_thread = base::start_named_thread("tavik-power-monitor", [this](std::stop_token stop) { run(stop); });
    return {};
  }

  ~LogindPowerMonitor() override {
    if (m_thread.joinable()) {
      m_thread.request_stop();
      m_thread.join();
    }
    release_delay_lock();
    sd_bus_slot_unref(m_slot);
    sd_bus_flush_close_unref(m_bus);
    // Last, so that a new monitor can start only once this one's thread, inhibitor and connection
    // are gone.
    clear_subscriber();
  }

 private:
  void run(std::stop_token stop) {
    while (!stop.stop_requested()) {
      // A positive result means work was done and more may be queued, so the loop asks again at
      // once. Only on 0 does it wait, at most 200 ms, which bounds how long a stop request goes
      // unseen on an idle bus.
      int r = sd_bus_process(m_bus, nullptr);
      if (r < 0) {
        TAVIK_LOG_WARN(log_target::LOGIND, "power monitor: {}", logind::error_text(r, "bus connection lost"));
        return;
      }
      if (r > 0) continue;
      sd_bus_wait(m_bus, WAIT_USEC);
    }
  }

  static int on_prepare_for_sleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LogindPowerMonitor*>(userdata);
    int start = 0;
    if (sd_bus_message_read(message, "b", &start) < 0) return 0;
    if (start != 0) {
      notify(false);
      // Told the subscriber; logind may go ahead with the suspend.
      self->release_delay_lock();
    } else {
      // Taken before the subscriber runs, so a new suspend during a slow resume reaction is
      // already held back.
      self->take_delay_lock();
      notify(true);
    }
    return 0;
  }

  void take_delay_lock() {
    // A second resume signal with no suspend in between would otherwise overwrite the open
    // descriptor and leak it.
    if (m_delay_fd >= 0) return;
    auto fd = logind::inhibit(m_bus, "sleep", "Tavik", "pause the recording before suspend", "delay");
    if (!fd) {
      TAVIK_LOG_WARN(log_target::LOGIND, "power monitor: delay inhibitor unavailable: {}", fd.error());
      return;
    }
    m_delay_fd = *fd;
  }

  void release_delay_lock() {
    if (m_delay_fd < 0) return;
    ::close(m_delay_fd);
    m_delay_fd = -1;
  }

  sd_bus* m_bus;
  sd_bus_slot* m_slot = nullptr;
  int m_delay_fd = -1;
  std::jthread m_thread;
};

}  // namespace

std::unique_ptr<PowerMonitor> power_monitor_start(std::shared_ptr<const PowerSubscriber> subscriber) {
  {
    std::lock_guard lock(g_subscriber_mutex);
    if (g_subscriber) {
      TAVIK_LOG_WARN(log_target::LOGIND, "power monitor: already running in this process");
      return nullptr;
    }
    // Claimed in the same locked section as the check, so two concurrent starts cannot both pass.
    g_subscriber = std::move(subscriber);
  }
  auto bus = logind::open_system_bus();
  if (!bus) {
    TAVIK_LOG_WARN(log_target::LOGIND, "power monitor: logind PrepareForSleep subscription failed ({})", bus.error());
    clear_subscriber();
    return nullptr;
  }
  auto monitor = std::make_unique<LogindPowerMonitor>(*bus);
  if (auto started = monitor->start(); !started) {
    TAVIK_LOG_WARN(log_target::LOGIND, "power monitor: logind PrepareForSleep subscription failed ({})",
                   started.error());
    monitor.reset();  // Closes the bus and empties the slot.
    return nullptr;
  }
  TAVIK_LOG_INFO(log_target::LOGIND, "power monitor: watching suspend/resume (logind PrepareForSleep)");
  return monitor;
}

}  // namespace tavik::system_sleep
