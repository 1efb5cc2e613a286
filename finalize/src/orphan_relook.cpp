/*
 * Runs a scan on its own named thread at the earliest time asked for. `look_at` sets the due time
 * and wakes the thread, which sleeps in `run` until then; `stop` ends the loop and waits for a
 * scan in progress.
 */
#include "tavik/finalize/orphan_relook.h"

#include "tavik/base/thread_name.h"
#include "unix_time.h"

namespace tavik::finalize {

OrphanRelook::OrphanRelook(std::function<void()> scan)
    : m_scan(std::move(scan)),
      m_thread(base::start_named_thread("tavik-orphan-relook", [this](std::stop_token stop) { run(stop); })) {}

OrphanRelook::~OrphanRelook() { stop(); }

void OrphanRelook::stop() {
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.join();
}

void OrphanRelook::look_at(std::int64_t unix_seconds) {
  {
    std::lock_guard lock(m_mutex);
    // Only the earliest request is kept: with 100 due, 130 is dropped and 70 replaces it.
    if (m_due && *m_due <= unix_seconds) return;
    m_due = unix_seconds;
  }
  m_wake.notify_all();
}

void OrphanRelook::run(std::stop_token stop) {
  std::unique_lock lock(m_mutex);
  while (!stop.stop_requested()) {
    if (!m_due) {
      m_wake.wait(lock, stop, [this] { return m_due.has_value(); });
      continue;
    }
    const std::int64_t due = *m_due;
    const auto now = static_cast<std::int64_t>(unix_seconds_now());
    if (now < due) {
      // Woken early by an earlier time, or at the due time.
      m_wake.wait_for(lock, stop, std::chrono::seconds(due - now), [this, due] { return m_due != due; });
      continue;
    }
    // Cleared before the scan and run unlocked, so a `look_at` made during the scan can take the
    // mutex and its time survives for the next round.
    m_due.reset();
    lock.unlock();
    m_scan();
    lock.lock();
  }
}

}  // namespace tavik::finalize
