#pragma once
// The end of pairing windows. Every opened window asks for one wait of 601
// seconds on the monotonic clock (one beyond the window's 600, so the wall
// clock test has passed); at its end the window is marked expired when it
// is still open and its time has come, and `on_expired` runs (the sync
// server then stops listening when nothing else keeps it). A window that
// was cancelled, consumed or replaced meanwhile is left alone.
//
// The waits run on one owned thread ("tavik-pairing-expiry", started by the
// first schedule), which ends when the application stops: destruction
// stops every wait at once.
//
// Thread contract: schedule() from any thread; `on_expired` runs on the
// expiry thread with the pairing lock released.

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

  // Starts one wait from now: after a window has opened.
  void schedule();

 private:
  void run(std::stop_token stop);

  PairingState& m_state;
  const SyncClock& m_clock;
  std::function<void()> m_on_expired;
  std::mutex m_mutex;
  std::condition_variable_any m_scheduled;
  std::deque<MonotonicTime> m_deadlines;  // ascending: each starts later than the one before
  std::jthread m_thread;
};

}  // namespace tavik::sync
