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
#include <string_view>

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

 private:
  void log_first(RefusalKind kind, const PeerKey& peer, std::string_view detail) const;
  void log_count(RefusalKind kind, const PeerKey* peer, std::uint64_t count, Clock::duration over) const;

  std::size_t m_max_connections;
  std::size_t m_per_address;
  std::size_t m_per_prefix;
  std::chrono::milliseconds m_period;
  std::size_t m_max_waiting;
  std::size_t m_max_handshakes;
  foundation::EpisodeTable<PeerKey> m_episodes{MAX_EPISODES, REFUSAL_KINDS};
};

}  // namespace tavik::sync
