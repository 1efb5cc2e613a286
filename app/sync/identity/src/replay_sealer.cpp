/*
 * Seals the replay guard's memory from a background thread of its own, apart from the requests
 * that write nonces. The thread sleeps on the shared write count, lets a burst of writes settle,
 * then calls seal_replay_guard once for the lot. A stop wakes either wait, and the destructor
 * joins the thread.
 */
#include "tavik/sync/identity/replay_sealer.h"

#include <utility>

#include "nonce_history.h"
#include "tavik/base/thread_name.h"
#include "tavik/sync/identity/replay_guard.h"

namespace tavik::sync {

namespace {

// Waits, with the count's lock held, until `timing.writes` writes are not
// sealed or writes pause for `timing.idle`; false once stopped.
bool wait_for_pause(std::unique_lock<std::mutex>& lock, const std::stop_token& stop, std::uint64_t sealed,
                    const ReplaySealer::Timing& timing) {
  detail::GuardWrites& writes = detail::guard_writes();
  while (writes.count - sealed < timing.writes) {
    const std::uint64_t seen = writes.count;
    // A timeout without a new write is the pause and gives true. With timing.writes 5, 10 sealed
    // and a count of 15, the loop ends without waiting.
    if (!writes.changed.wait_for(lock, stop, timing.idle, [&] { return writes.count != seen; })) {
      return !stop.stop_requested();
    }
  }
  return true;
}

}  // namespace

ReplaySealer::ReplaySealer(std::filesystem::path profile, vault::VaultState& vault, Timing timing)
    : m_profile(std::move(profile)), m_vault(vault), m_timing(timing) {
  m_thread = base::start_named_thread("tavik-replay-seal", [this](std::stop_token stop) { run(stop); });
}

ReplaySealer::~ReplaySealer() {
  m_thread.request_stop();
  if (m_thread.joinable()) m_thread.join();
}

void ReplaySealer::run(std::stop_token stop) {
  detail::GuardWrites& writes = detail::guard_writes();
  while (!stop.stop_requested()) {
    {
      std::unique_lock lock(writes.mutex);
      if (!writes.changed.wait(lock, stop, [&] { return writes.count != m_sealed_writes; })) return;
      if (!wait_for_pause(lock, stop, m_sealed_writes, m_timing)) return;
      // Taken before the seal, so writes arriving during it still differ from m_sealed_writes and
      // bring another round.
      m_sealed_writes = writes.count;
    }
    seal_replay_guard(m_profile, m_vault);
  }
}

}  // namespace tavik::sync
