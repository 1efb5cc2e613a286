/*
 * Decides which errors deserve another attempt, and keeps the process-wide hooks through which
 * tests inject faults, watch flushes and replace pauses. ScopedFileFaults installs and clears the
 * hooks. While they are not active, the detail functions return or sleep after one atomic load,
 * without taking the mutex.
 */
#include "tavik/syncsafe/retry.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "tavik/base/log.h"
#include "tavik/syncsafe/fault_injection.h"

namespace tavik::syncsafe {

namespace {

struct Hooks {
  std::atomic<bool> active{false};
  std::mutex mutex;
  FaultInjector injector;
  PauseHook pause;
  FlushObserver observe;
};

Hooks& hooks() {
  static Hooks instance;
  return instance;
}

}  // namespace

// These conditions can pass by themselves; any other error, such as ENOENT or ENOSPC, is final.
bool syncsafe_is_retryable(const base::IoError& error) {
  switch (error.os_error()) {
    case EINTR:
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
      return true;
    default:
      return false;
  }
}

// There is one set of hooks, so a second instance replaces the first one's and either destructor
// clears them all. Lifetimes must not overlap.
ScopedFileFaults::ScopedFileFaults(FaultInjector injector, PauseHook pause, FlushObserver observe) {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  h.injector = std::move(injector);
  h.pause = std::move(pause);
  h.observe = std::move(observe);
  h.active.store(true);
}

ScopedFileFaults::~ScopedFileFaults() {
  Hooks& h = hooks();
  std::lock_guard lock(h.mutex);
  h.active.store(false);
  h.injector = nullptr;
  h.pause = nullptr;
  h.observe = nullptr;
}

namespace detail {

int injected_fault(FileOp op, const std::filesystem::path& path) {
  Hooks& h = hooks();
  if (!h.active.load(std::memory_order_acquire)) return 0;
  std::lock_guard lock(h.mutex);
  // The injector runs under the mutex, so it must not call file operations that lead back here and
  // lock it again.
  return h.injector ? h.injector(op, path) : 0;
}

int observed_flush(FileOp op, const std::filesystem::path& path, int error) {
  Hooks& h = hooks();
  if (!h.active.load(std::memory_order_acquire)) return error;
  std::lock_guard lock(h.mutex);
  if (h.observe) h.observe(op, path, error);
  return error;
}

void pause_ms(std::uint64_t ms) {
  Hooks& h = hooks();
  if (h.active.load(std::memory_order_acquire)) {
    std::unique_lock lock(h.mutex);
    if (h.pause) {
      // Copied and then called unlocked, so a long pause does not hold up the file operations of
      // other threads.
      PauseHook pause = h.pause;
      lock.unlock();
      pause(ms);
      return;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void log_success_after_retries(unsigned failures) {
  TAVIK_LOG_DEBUG("syncsafe", "syncsafe: succeeded after {} retr{}", failures, failures == 1 ? "y" : "ies");
}

}  // namespace detail
}  // namespace tavik::syncsafe
