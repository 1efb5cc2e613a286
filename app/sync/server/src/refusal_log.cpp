/*
 * Logs refused and displaced connections without a line for each. `note` feeds an episode table
 * keyed by kind and peer, which says when a first line is due; `summarise` later has the table
 * report counts, which become one line each. While a pairing window is open, most kinds also go to
 * m_turn_aways, which keeps its own run. The text of a line depends on the kind, and both
 * `log_first` and `log_count` take the level from `level_of`, so an episode's lines share one
 * level.
 */
#include "refusal_log.h"

#include "log_targets.h"
#include "tavik/base/log.h"

namespace tavik::sync {

namespace {

using base::LogLevel;

// The kinds where a limit on open, waiting or handshaking connections was reached warn; the rest,
// such as one peer's rate or a failed handshake, stay at debug.
LogLevel level_of(RefusalKind kind) {
  return kind == RefusalKind::AddressFull || kind == RefusalKind::PrefixFull || kind == RefusalKind::ListenerFull ||
                 kind == RefusalKind::WaitingFull || kind == RefusalKind::HandshakesFull
             ? LogLevel::Warn
             : LogLevel::Debug;
}

// The episode table knows kinds only as numbers; `summarise` casts them back, so the two
// conversions must stay inverse.
std::size_t index_of(RefusalKind kind) { return static_cast<std::size_t>(kind); }

// Who holds an address's share: the address, or for a /64's episode an
// address of it.
std::string share_holder(const PeerKey& key) {
  // The limit behind AddressFull applies to a full address, but an IPv6 episode is keyed by the
  // /64. Naming the prefix alone would claim that the whole /64 shares that limit, hence "an
  // address of 2001:db8:1::/64".
  return key.prefix_len == 128 ? key.text() : "an address of " + key.text();
}

// Why a connection from an address beyond the table was turned away.
std::string_view overflow_reason(RefusalKind kind) {
  // There is no default, so a compiler that checks enum switches can point out a new kind. MadeWay
  // has no reason here because `log_count` words that case itself.
  switch (kind) {
    case RefusalKind::OffLink: return "off this machine's link";
    case RefusalKind::AddressFull: return "their address held its share";
    case RefusalKind::PrefixFull: return "their /64 held its total";
    case RefusalKind::OverRate: return "faster than their rate";
    case RefusalKind::ListenerFull: return "no connection could make way";
    case RefusalKind::WaitingFull: return "no waiting connection could make way";
    case RefusalKind::HandshakesFull: return "no handshake could make way yet";
    case RefusalKind::HandshakeStalled: return "their TLS handshake stalled";
    case RefusalKind::HandshakeRefused: return "their TLS handshake failed";
    case RefusalKind::MadeWay: break;
  }
  return "";
}

}  // namespace

// The limits are quoted in the log lines; the methods below do not enforce them.
RefusalLog::RefusalLog(std::size_t max_connections, std::size_t per_address, std::size_t per_prefix,
                       std::chrono::milliseconds period, std::size_t max_waiting, std::size_t max_handshakes)
    : m_max_connections(max_connections),
      m_per_address(per_address),
      m_per_prefix(per_prefix),
      m_period(period),
      m_max_waiting(max_waiting),
      m_max_handshakes(max_handshakes) {}

void RefusalLog::note(RefusalKind kind, const PeerAddress& address, Clock::time_point now, std::string_view detail) {
  const PeerKey peer = PeerKey::of(address);
  // Only the call that opens an episode logs here, and it is the only one whose `detail` is used;
  // later ones show up as a count in `summarise`.
  if (m_episodes.note(index_of(kind), peer, now)) log_first(kind, peer, detail);
  // MadeWay and HandshakeStalled do count as turned away: a phone being paired may have lost its
  // connection that way.
  const bool turned_away = kind != RefusalKind::OffLink && kind != RefusalKind::HandshakeRefused;
  // The kind is tested first, so the pairing callback is not asked for nothing. The full address
  // is passed, not the key, because m_turn_aways counts addresses and /64s separately.
  if (turned_away && pairing_open(now)) m_turn_aways.note(address, now);
}

void RefusalLog::summarise(Clock::time_point now) {
  // The table passes a null peer for the connections it counted without an entry of their own,
  // from addresses beyond its size.
  m_episodes.summarise(now, [this](std::size_t kind, const PeerKey* peer, std::uint64_t count, Clock::duration over) {
    log_count(static_cast<RefusalKind>(kind), peer, count, over);
  });
  m_turn_aways.summarise(now);
}

// Both parts count: a pairing run ends only in a `summarise` that finds an empty period, so it can
// still need a call when no episode is left.
bool RefusalLog::any() const { return m_episodes.any() || m_turn_aways.any(); }

void RefusalLog::watch_pairing(std::function<bool()> pairing_open, std::function<void()> changed) {
  m_pairing_open = std::move(pairing_open);
  m_turn_aways.on_change(std::move(changed));
}

bool RefusalLog::pairing_open(Clock::time_point now) {
  // Without a callback set, pairing counts as closed and nothing reaches m_turn_aways.
  if (!m_pairing_open) return false;
  // min() stands for "never asked" and must be tested first, because subtracting it from `now`
  // would overflow. After that the answer is reused for a second: asked at 10.0 s, it still serves
  // at 10.9 s and is renewed at 11.0 s.
  if (m_pairing_asked_at == Clock::time_point::min() || now - m_pairing_asked_at >= std::chrono::seconds(1)) {
    m_pairing_was_open = m_pairing_open();
    m_pairing_asked_at = now;
  }
  return m_pairing_was_open;
}

void RefusalLog::log_first(RefusalKind kind, const PeerKey& key, std::string_view detail) const {
  const LogLevel level = level_of(kind);
  // Checked before any text is built, so a flood of debug-level refusals costs no formatting when
  // that level is off.
  if (!base::log_enabled(level)) return;
  const std::string peer = key.text();
  switch (kind) {
    case RefusalKind::OffLink:
      TAVIK_LOG(level, log_target::SERVER, "sync: {} is off this machine's link; the connection is closed", peer);
      break;
    case RefusalKind::AddressFull:
      TAVIK_LOG(level, log_target::SERVER, "sync: {} already holds {} connections; this one is dropped",
                share_holder(key), m_per_address);
      break;
    case RefusalKind::PrefixFull:
      // Here the limit belongs to the key itself, so its text is used directly, unlike for
      // AddressFull above.
      TAVIK_LOG(level, log_target::SERVER, "sync: {} already holds {} connections; this one is dropped", peer,
                m_per_prefix);
      break;
    case RefusalKind::OverRate:
      TAVIK_LOG(level, log_target::SERVER, "sync: {} opens connections faster than its rate; this one is dropped",
                peer);
      break;
    case RefusalKind::ListenerFull:
      // The limit reached is the listener's own, not the peer's, so the line gives the total and
      // names nobody.
      TAVIK_LOG(level, log_target::SERVER, "sync: {} connections are already open; this one is dropped",
                m_max_connections);
      break;
    case RefusalKind::WaitingFull:
      TAVIK_LOG(level, log_target::SERVER, "sync: {} connections are already waiting; this one is dropped",
                m_max_waiting);
      break;
    case RefusalKind::HandshakesFull:
      TAVIK_LOG(level, log_target::SERVER,
                "sync: {} connections are in their TLS handshake already, none of them for long; this one is dropped",
                m_max_handshakes);
      break;
    case RefusalKind::MadeWay:
      TAVIK_LOG(level, log_target::SERVER,
                "sync: a connection from {} that had not yet proven itself makes way for a newcomer", peer);
      break;
    case RefusalKind::HandshakeStalled:
      TAVIK_LOG(level, log_target::SERVER, "sync: TLS handshake stalled; the connection is closed");
      break;
    case RefusalKind::HandshakeRefused:
      TAVIK_LOG(level, log_target::SERVER, "sync: TLS handshake refused: {}", detail);
      break;
  }
}

void RefusalLog::log_count(RefusalKind kind, const PeerKey* peer, std::uint64_t count, Clock::duration over) const {
  const LogLevel level = level_of(kind);
  if (!base::log_enabled(level)) return;
  const long long seconds = foundation::summary_seconds(over);
  // Handled before the switch, since everything below dereferences `peer`.
  if (peer == nullptr) {
    // These connections had been accepted and were closed later for a newcomer, so "turned away"
    // would be wrong for them.
    if (kind == RefusalKind::MadeWay) {
      TAVIK_LOG(level, log_target::SERVER,
                "sync: {} more connections from other addresses made way for newcomers in {} s", count, seconds);
    } else {
      TAVIK_LOG(level, log_target::SERVER, "sync: {} more connections from other addresses were turned away in {} s ({})",
                count, seconds, overflow_reason(kind));
    }
    return;
  }
  const std::string text = peer->text();
  switch (kind) {
    case RefusalKind::OffLink:
      TAVIK_LOG(level, log_target::SERVER,
                "sync: {} is off this machine's link; {} more of its connections were closed in {} s", text, count,
                seconds);
      break;
    case RefusalKind::AddressFull:
      TAVIK_LOG(level, log_target::SERVER, "sync: {} already holds {} connections; {} more were dropped in {} s",
                share_holder(*peer), m_per_address, count, seconds);
      break;
    case RefusalKind::PrefixFull:
      TAVIK_LOG(level, log_target::SERVER, "sync: {} already holds {} connections; {} more were dropped in {} s", text,
                m_per_prefix, count, seconds);
      break;
    case RefusalKind::OverRate:
      TAVIK_LOG(level, log_target::SERVER,
                "sync: {} opens connections faster than its rate; {} more were dropped in {} s", text, count, seconds);
      break;
    case RefusalKind::ListenerFull:
      // Unlike the first line for this kind, the count names the peer, because each peer has its
      // own episode and several such lines may follow one another.
      TAVIK_LOG(level, log_target::SERVER, "sync: {} connections are already open; {} more from {} were dropped in {} s",
                m_max_connections, count, text, seconds);
      break;
    case RefusalKind::WaitingFull:
      TAVIK_LOG(level, log_target::SERVER,
                "sync: {} connections are already waiting; {} more from {} were dropped in {} s", m_max_waiting, count,
                text, seconds);
      break;
    case RefusalKind::HandshakesFull:
      TAVIK_LOG(level, log_target::SERVER,
                "sync: {} connections are in their TLS handshake already; {} more from {} were dropped in {} s",
                m_max_handshakes, count, text, seconds);
      break;
    case RefusalKind::MadeWay:
      TAVIK_LOG(level, log_target::SERVER, "sync: {} more connections from {} made way for newcomers in {} s", count,
                text, seconds);
      break;
    case RefusalKind::HandshakeStalled:
      // The first line for a stalled handshake gives no address; this is where the peer appears.
      TAVIK_LOG(level, log_target::SERVER, "sync: TLS handshake stalled; {} more connections from {} were closed in {} s",
                count, text, seconds);
      break;
    case RefusalKind::HandshakeRefused:
      TAVIK_LOG(level, log_target::SERVER, "sync: TLS handshake refused; {} more from {} in {} s", count, text, seconds);
      break;
  }
}

}  // namespace tavik::sync
