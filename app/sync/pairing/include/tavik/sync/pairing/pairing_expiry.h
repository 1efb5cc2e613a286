#pragma once
// The end of pairing windows. Every opened window asks for one wait of 601
// seconds on the monotonic clock (one beyond the window's 600, so the wall
// clock test has passed); at its end the window is marked expired when it
// is still open and its time has come, and `on_expired` runs (the sync
// server then stops listening when nothing else keeps it). A window that
// was cancelled, consumed or replaced meanwhile is left alone.
//
// The waits run on one owned thread ("tavik-pairing-expiry", started by the
// first schedule), which ends when the application stops: stop() (or
// destruction) ends every wait at once and waits for an `on_expired` in
// progress. The owner stops it before it lets go of what `on_expired`
// reaches, so that the last reference to those parts is never dropped on
// the expiry thread, which would then have to join itself.
//
// Thread contract: schedule() and stop() from any thread but the expiry
// thread; `on_expired` runs on the expiry thread with the pairing lock
// released.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "tavik/sync/pairing/pairing_window.h"
#include "tavik/sync/sync_clock.h"

namespace tavik::sync {

inline constexpr std::chrono::seconds PAIRING_EXPIRY_WAIT{PAIRING_WINDOW_SECONDS + 1};

class PairingExpiry {
 public:
  PairingExpiry(PairingState& state, const SyncClock& clock, std::function<void()> on_expired);
  ~PairingExpiry();
  PairingExpiry(const PairingExpiry&) = delete;
  PairingExpiry& operator=(const PairingExpiry&) = delete;

  // Starts one wait from now: after a window has opened. Nothing once
  // stopped.
  void schedule();
  // Ends the waits and joins the thread; idempotent.
  void stop();

 private:
  void run(std::stop_token stop);

  PairingState& m_state;
  const SyncClock& m_clock;
  std::function<void()> m_on_expired;
  std::mutex m_mutex;
  std::condition_variable_any m_scheduled;
  std::deque<MonotonicTime> m_deadlines;  // ascending: each starts later than the one before
  bool m_stopped = false;
  std::jthread m_thread;
};

}  // namespace tavik::sync
