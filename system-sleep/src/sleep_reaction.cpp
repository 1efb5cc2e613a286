// The sleep watch's threads: the power callback that hands each event over
// and waits for it, bounded, and the reaction thread that handles them one
// at a time.

#include <condition_variable>
#include <deque>
#include <mutex>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/base/thread_name.h"
#include "tavik/system_sleep/power_monitor.h"
#include "tavik/system_sleep/sleep_watch.h"

namespace tavik::system_sleep {
namespace {

// The report that a notice was handled; the callback waits on it.
struct Done {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
};

struct PowerNotice {
  std::uint64_t at_unix_seconds = 0;
  PowerEvent event = PowerEvent::Suspend;
  std::shared_ptr<Done> done;
};

// The unbounded notice channel from the callback to the reaction thread.
struct Notices {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<PowerNotice> queue;
  bool closed = false;  // the callback side is gone
};

std::uint64_t now_unix_seconds() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds > 0 ? static_cast<std::uint64_t>(seconds) : 0;
}

std::string limit_text(std::chrono::milliseconds limit) {
  return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + "s" : std::to_string(limit.count()) + "ms";
}

void react(Notices& notices, const SleepRecordingControl& control, const SleepOutcomeReport& report,
           const std::stop_token& stop) {
  // The slot is the whole state of the watch; only this thread touches it.
  std::optional<PausedBySleep> slot;
  for (;;) {
    PowerNotice notice;
    {
      std::unique_lock lock(notices.mutex);
      notices.cv.wait(lock, [&] { return !notices.queue.empty() || notices.closed || stop.stop_requested(); });
      if (notices.queue.empty()) return;
      notice = std::move(notices.queue.front());
      notices.queue.pop_front();
    }
    try {
      const SleepStepOutcome outcome = mark_sleep_segment(slot, notice.event, control, notice.at_unix_seconds);
      if (outcome.kind != SleepStepOutcome::Kind::Nothing && report) report(outcome);
    } catch (const std::exception& e) {
      TAVIK_LOG_WARN(log_target::SLEEP_WATCH, "power: reaction failed: {}", e.what());
    }
    {
      std::lock_guard lock(notice.done->mutex);
      notice.done->done = true;
    }
    notice.done->cv.notify_all();
  }
}

class ReactionWatch final : public SleepWatch {
 public:
  ReactionWatch(SleepRecordingControl control, SleepOutcomeReport report, std::chrono::milliseconds limit)
      : m_limit(limit),
        m_thread(base::start_named_thread(
            "tavik-sleep-reaction", [notices = m_notices, control = std::move(control), report = std::move(report)](
                                        std::stop_token stop) { react(*notices, control, report, stop); })) {}

  ~ReactionWatch() override {
    // The monitor goes first, so no callback runs into a closed channel.
    m_monitor.reset();
    {
      std::lock_guard lock(m_notices->mutex);
      m_notices->closed = true;
    }
    m_notices->cv.notify_all();
  }

  void attach(std::unique_ptr<PowerMonitor> monitor) { m_monitor = std::move(monitor); }

  void on_power_event(PowerEvent event) override {
    const bool suspend = event == PowerEvent::Suspend;
    TAVIK_LOG_INFO(log_target::SLEEP_WATCH, "power: system {}", suspend ? "suspend" : "resume");
    auto done = std::make_shared<Done>();
    const auto deadline = std::chrono::steady_clock::now() + m_limit;
    {
      std::lock_guard lock(m_notices->mutex);
      if (m_notices->closed) return;
      m_notices->queue.push_back(PowerNotice{now_unix_seconds(), event, done});
    }
    m_notices->cv.notify_all();
    std::unique_lock lock(done->mutex);
    if (!done->cv.wait_until(lock, deadline, [&] { return done->done; })) {
      // The reaction goes on by itself; its late report goes nowhere.
      TAVIK_LOG_WARN(log_target::SLEEP_WATCH, "power: reaction to {} still running after {}",
                     suspend ? "Suspend" : "Resume", limit_text(m_limit));
    }
  }

 private:
  std::chrono::milliseconds m_limit;
  std::shared_ptr<Notices> m_notices = std::make_shared<Notices>();
  std::unique_ptr<PowerMonitor> m_monitor;
  // Destroyed first, after the destructor closed the channel: the thread
  // ends once the notice it may be handling is done.
  std::jthread m_thread;
};

}  // namespace

std::unique_ptr<SleepWatch> sleep_reaction_thread(SleepRecordingControl control, SleepOutcomeReport report,
                                                  bool subscribe, std::chrono::milliseconds reaction_limit) {
  std::unique_ptr<ReactionWatch> watch;
  try {
    watch = std::make_unique<ReactionWatch>(std::move(control), std::move(report), reaction_limit);
  } catch (const std::system_error& e) {
    TAVIK_LOG_WARN(log_target::SLEEP_WATCH, "power monitor: reaction thread spawn failed: {}", e.what());
    return nullptr;
  }
  if (subscribe) {
    ReactionWatch* raw = watch.get();
    auto monitor = power_monitor_start(std::make_shared<const PowerSubscriber>(
        [raw](bool resumed) { raw->on_power_event(resumed ? PowerEvent::Resume : PowerEvent::Suspend); }));
    if (!monitor) return nullptr;
    watch->attach(std::move(monitor));
  }
  return watch;
}

}  // namespace tavik::system_sleep
