#pragma once
// What the sync listener says of the connections it turns away while a
// pairing window is open: a phone being paired may be among them, and the
// user who waits for it should know why. When the first is turned away, one
// line says so with its address; then once a period a line counts them and
// the addresses they came from, and names those (the /64s of IPv6 peers),
// a few by name and the rest by number; a period without any ends the run. What the
// last period counted is kept for Mobile Sync, and `changed` is told when a
// run begins or ends, so the page can ask again.
//
// Counting allocates nothing once the few addresses named are known.
//
// Thread contract: the listener's network thread only, but for shown(),
// which any thread may call.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "peer_address.h"
#include "tavik/sync/sync_status_records.h"

namespace tavik::sync {

// What Mobile Sync shows: how many connections were turned away over the
// last period (or so far, in a run's first period) and from how many
// addresses.
using TurnedAway = PairingTurnedAway;

class PairingTurnAways {
 public:
  using Clock = std::chrono::steady_clock;
  // Addresses named in a line; the rest are counted.
  static constexpr std::size_t NAMED = 8;
  // Distinct addresses told apart in a period; beyond them, "at least".
  static constexpr std::size_t TOLD_APART = 256;

  PairingTurnAways() = default;
  PairingTurnAways(const PairingTurnAways&) = delete;
  PairingTurnAways& operator=(const PairingTurnAways&) = delete;

  // Told when a run begins or ends.
  void on_change(std::function<void()> changed) { m_changed = std::move(changed); }

  void note(const PeerAddress& peer, Clock::time_point now);
  // Logs the period's count and ends a run that counted nothing.
  void summarise(Clock::time_point now);
  bool any() const { return m_in_run; }
  std::optional<TurnedAway> shown() const;

 private:
  void show(std::optional<TurnedAway> what);

  std::function<void()> m_changed;
  bool m_in_run = false;
  std::uint64_t m_count = 0;
  Clock::time_point m_since;
  // The addresses of the period, and their /64s (IPv4 peers their own).
  std::vector<PeerAddress> m_addresses;
  std::vector<PeerKey> m_keys;
  bool m_more = false;
  // What the last whole period counted.
  TurnedAway m_last;
  mutable std::mutex m_shown_mutex;
  std::optional<TurnedAway> m_shown;
};

}  // namespace tavik::sync
