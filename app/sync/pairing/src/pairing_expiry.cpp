#include "tavik/sync/pairing/pairing_expiry.h"

#include "tavik/base/thread_name.h"

namespace tavik::sync {

PairingExpiry::PairingExpiry(PairingState& state, const SyncClock& clock, std::function<void()> on_expired)
    : m_state(state), m_clock(clock), m_on_expired(std::move(on_expired)) {}

PairingExpiry::~PairingExpiry() { stop(); }

void PairingExpiry::stop() {
  {
    std::lock_guard lock(m_mutex);
    m_stopped = true;
  }
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.join();
}

void PairingExpiry::schedule() {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopped) return;
    m_deadlines.push_back(m_clock.monotonic_now() + PAIRING_EXPIRY_WAIT);
    // The thread starts with the first window, not with the application.
    if (!m_thread.joinable()) {
      m_thread = base::start_named_thread("tavik-pairing-expiry", [this](std::stop_token stop) { run(stop); });
    }
  }
  m_scheduled.notify_all();
}

void PairingExpiry::run(std::stop_token stop) {
  while (!stop.stop_requested()) {
    MonotonicTime deadline;
    {
      std::unique_lock lock(m_mutex);
      if (!m_scheduled.wait(lock, stop, [this] { return !m_deadlines.empty(); })) return;
      deadline = m_deadlines.front();
    }
    if (!m_clock.sleep_until(deadline, stop)) return;
    {
      std::lock_guard lock(m_mutex);
      m_deadlines.pop_front();
    }
    if (expire_pairing_window(m_state, m_clock.now_unix()) && m_on_expired) m_on_expired();
  }
}

}  // namespace tavik::sync
