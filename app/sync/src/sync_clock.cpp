/*
 * Provides two clocks behind one interface: one follows the system, the other moves only when
 * told. Each keeps wall time and monotonic time apart, and sleeps are measured on the monotonic
 * one, so setting the wall clock neither ends nor extends a sleep.
 */
#include "tavik/sync/sync_clock.h"

namespace tavik::sync {

namespace {

class SystemSyncClock final : public SyncClock {
 public:
  std::int64_t now_unix() const override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A system clock set before 1970 would count below zero; callers get 0 instead.
    return seconds < 0 ? 0 : seconds;
  }
  MonotonicTime monotonic_now() const override { return std::chrono::steady_clock::now(); }
  // Returns false if a stop was requested by the time it wakes, even when the deadline has passed
  // as well.
  bool sleep_until(MonotonicTime deadline, std::stop_token stop) const override {
    std::mutex mutex;
    std::condition_variable_any never;
    std::unique_lock lock(mutex);
    // Woken only by the stop request or the deadline.
    never.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
  }
};

}  // namespace

const SyncClock& system_sync_clock() {
  static const SystemSyncClock clock;
  return clock;
}

ManualSyncClock::ManualSyncClock(std::int64_t unix_seconds) : m_unix(unix_seconds), m_monotonic(MonotonicTime{}) {}

std::int64_t ManualSyncClock::now_unix() const {
  std::lock_guard lock(m_mutex);
  return m_unix < 0 ? 0 : m_unix;
}

MonotonicTime ManualSyncClock::monotonic_now() const {
  std::lock_guard lock(m_mutex);
  return m_monotonic;
}

bool ManualSyncClock::sleep_until(MonotonicTime deadline, std::stop_token stop) const {
  std::unique_lock lock(m_mutex);
  // Counted under the lock, which is let go only by the wait below, and announced so that
  // wait_for_sleepers can look again.
  ++m_sleepers;
  m_moved.notify_all();
  const bool reached = m_moved.wait(lock, stop, [&] { return m_monotonic >= deadline; });
  --m_sleepers;
  m_moved.notify_all();
  return reached;
}

// Both times move together, then all sleepers wake and compare their own deadlines.
void ManualSyncClock::advance(std::chrono::seconds by) {
  {
    std::lock_guard lock(m_mutex);
    m_unix += by.count();
    m_monotonic += by;
  }
  m_moved.notify_all();
}

// Wakes nobody, because sleepers wait on monotonic time only.
void ManualSyncClock::set_unix(std::int64_t unix_seconds) {
  std::lock_guard lock(m_mutex);
  m_unix = unix_seconds;
}

int ManualSyncClock::sleepers() const {
  std::lock_guard lock(m_mutex);
  return m_sleepers;
}

// Call this before advance to be sure that a thread is already asleep and its deadline was taken
// from the old time.
void ManualSyncClock::wait_for_sleepers(int count) const {
  std::unique_lock lock(m_mutex);
  m_moved.wait(lock, [&] { return m_sleepers >= count; });
}

}  // namespace tavik::sync
