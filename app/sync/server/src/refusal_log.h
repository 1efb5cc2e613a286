#pragma once
// What the sync listener writes about the connections it turns away, those
// it closes for a newcomer and the handshakes that fail. A client that reconnects as fast as it can would
// otherwise write a line per connection: tens of thousands a second, on
// the disk that holds the recordings. Each address's run of one kind (an
// episode) is logged when it begins, with the listener's own line, and
// then once a period with the count since the last line; an episode that
// saw nothing for a whole period ends. An IPv6 peer's episode is its /64's
// (PeerKey), so one host's many addresses take one entry; its lines name
// the /64 (an address of it, where a full address's share is meant). Beyond
// `MAX_EPISODES` addresses at once, the rest are counted together per kind.
// The counting is the listeners' shared episode table
// (tavik/foundation/episode_table.h).
//
// Counting allocates nothing: the table is reserved up front and a peer's
// text is made only for a line.
//
// Thread contract: the listener's network thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "pairing_turn_aways.h"
#include "peer_address.h"
#include "tavik/foundation/episode_table.h"

namespace tavik::sync {

enum class RefusalKind : std::uint8_t {
  // A peer not on this machine's links (DEBUG).
  OffLink,
  // Its address holds its share already (WARN).
  AddressFull,
  // Its /64 holds its total already, and none of those may make way (WARN).
  PrefixFull,
  // Its address opens connections faster than its rate while the listener
  // is crowded (DEBUG).
  OverRate,
  // Every connection is busy or a paired phone's (WARN).
  ListenerFull,
  // The handshakes' budget is full and none of them may make way yet
  // (WARN).
  HandshakesFull,
  // As many connections as are held beside them wait already, and none may
  // make way (WARN).
  WaitingFull,
  // An open connection that had not yet proven itself was closed for a
  // newcomer (DEBUG).
  MadeWay,
  // A TLS handshake passed its deadline (DEBUG).
  HandshakeStalled,
  // A TLS handshake failed (DEBUG).
  HandshakeRefused,
};
inline constexpr std::size_t REFUSAL_KINDS = 10;

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::size_t MAX_EPISODES = 32;

  // The listener's limits, as its lines name them, and the period of the
  // count lines.
  RefusalLog(std::size_t max_connections, std::size_t per_address, std::size_t per_prefix,
             std::chrono::milliseconds period, std::size_t max_waiting = 128, std::size_t max_handshakes = 8);

  // One more of `kind` from `peer`; an episode's first is logged at once,
  // with `detail` where its line has one (why a handshake failed).
  void note(RefusalKind kind, const PeerAddress& peer, Clock::time_point now, std::string_view detail = {});
  // Logs each episode's count since its last line, and ends the episodes
  // that counted nothing since then. Called once a period while any() holds.
  void summarise(Clock::time_point now);
  // Whether an episode is open or a count waits for its line.
  bool any() const;
  std::chrono::milliseconds period() const { return m_period; }

  // Connections turned away (stalled, made way, refused; not those off the
  // link, nor failed handshakes) while `pairing_open` says a pairing window
  // is open are summarised apart too (PairingTurnAways), and `changed` is
  // told when such a run begins or ends. `pairing_open` is asked at most
  // once a second.
  void watch_pairing(std::function<bool()> pairing_open, std::function<void()> changed);
  std::optional<TurnedAway> turned_away_while_pairing() const { return m_turn_aways.shown(); }

 private:
  void log_first(RefusalKind kind, const PeerKey& peer, std::string_view detail) const;
  void log_count(RefusalKind kind, const PeerKey* peer, std::uint64_t count, Clock::duration over) const;

  std::size_t m_max_connections;
  std::size_t m_per_address;
  std::size_t m_per_prefix;
  std::chrono::milliseconds m_period;
  std::size_t m_max_waiting;
  std::size_t m_max_handshakes;
  bool pairing_open(Clock::time_point now);

  foundation::EpisodeTable<PeerKey> m_episodes{MAX_EPISODES, REFUSAL_KINDS};
  std::function<bool()> m_pairing_open;
  bool m_pairing_was_open = false;
  Clock::time_point m_pairing_asked_at = Clock::time_point::min();
  PairingTurnAways m_turn_aways;
};

}  // namespace tavik::sync
