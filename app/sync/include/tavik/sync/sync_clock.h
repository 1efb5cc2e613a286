#pragma once
// The one clock of the device link: wall time in whole Unix seconds for
// pairing windows and hello times, and a monotonic clock for waits and
// caches. Everything in the link asks the clock it was given, so tests run
// a pairing window's whole life, or a cache's expiry, without waiting.
//
// Thread contract: every member may be called from any thread.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>

namespace tavik::sync {

using MonotonicTime = std::chrono::steady_clock::time_point;

class SyncClock {
 public:
  virtual ~SyncClock() = default;
  // Whole seconds since 1970-01-01 UTC, the fraction dropped; 0 for a
  // clock set before 1970.
  virtual std::int64_t now_unix() const = 0;
  virtual MonotonicTime monotonic_now() const = 0;
  // Blocks until the monotonic clock reaches `deadline` (true) or `stop` is
  // requested first (false).
  virtual bool sleep_until(MonotonicTime deadline, std::stop_token stop) const = 0;
};

// The system's clocks.
const SyncClock& system_sync_clock();

// A clock that moves only when told: for tests and test drivers.
class ManualSyncClock final : public SyncClock {
 public:
  explicit ManualSyncClock(std::int64_t unix_seconds = 1'700'000'000);

  std::int64_t now_unix() const override;
  MonotonicTime monotonic_now() const override;
  bool sleep_until(MonotonicTime deadline, std::stop_token stop) const override;

  // Moves both clocks forward and wakes the sleepers whose time has come.
  void advance(std::chrono::seconds by);
  // Sets the wall clock alone (a clock set back, or before 1970).
  void set_unix(std::int64_t unix_seconds);
  // How many sleeps are waiting now.
  int sleepers() const;
  // Blocks until at least `count` sleeps are waiting.
  void wait_for_sleepers(int count) const;

 private:
  mutable std::mutex m_mutex;
  mutable std::condition_variable_any m_moved;
  mutable int m_sleepers = 0;
  std::int64_t m_unix;
  MonotonicTime m_monotonic;
};

}  // namespace tavik::sync
