#include "connection_table.h"

#include <algorithm>
#include <tuple>

namespace tavik::sync {

namespace {

bool may_make_way(Standing standing, bool handshakes_only) {
  return standing == Standing::Handshaking ||
         (!handshakes_only && (standing == Standing::Waiting || standing == Standing::Closing));
}

}  // namespace

std::optional<std::size_t> connection_to_make_way(std::span<const OpenConnection> open, bool handshakes_only,
                                                  std::optional<PeerKey> within) {
  const auto candidate = [&](const OpenConnection& connection) {
    return may_make_way(connection.standing, handshakes_only) && (!within || PeerKey::of(connection.peer) == *within);
  };
  std::optional<std::size_t> chosen;
  // Smaller goes first: (not closing, proven address, fewer from the /64,
  // fewer from the address, later).
  std::tuple<bool, bool, std::size_t, std::size_t, std::chrono::steady_clock::time_point> chosen_rank;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (!candidate(open[i])) continue;
    const PeerKey key = PeerKey::of(open[i].peer);
    std::size_t same_prefix = 0;
    std::size_t same_address = 0;
    for (const OpenConnection& other : open) {
      if (!candidate(other) || PeerKey::of(other.peer) != key) continue;
      ++same_prefix;
      if (other.peer == open[i].peer) ++same_address;
    }
    const auto rank = std::make_tuple(open[i].standing != Standing::Closing, open[i].from_proven_address,
                                      open.size() - same_prefix, open.size() - same_address, open[i].since);
    if (!chosen || rank < chosen_rank) {
      chosen = i;
      chosen_rank = rank;
    }
  }
  return chosen;
}

ConnectionTable::ConnectionTable(ConnectionRules rules, AddressSlots slots, RefusalLog& refusals)
    : m_rules(rules), m_slots(std::move(slots)), m_refusals(refusals) {}

std::size_t ConnectionTable::open() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(m_connections, [](const ConnectionPtr& connection) { return !connection->released; }));
}

std::size_t ConnectionTable::handshaking() const {
  return static_cast<std::size_t>(std::ranges::count_if(m_connections, [](const ConnectionPtr& connection) {
    return !connection->released && connection->standing == Standing::Handshaking;
  }));
}

bool ConnectionTable::admit(const PeerAddress& peer, Clock::time_point now) {
  SlotVerdict verdict = m_slots.take(peer, open(), now);
  if (verdict == SlotVerdict::PrefixFull && make_way(false, now, PeerKey::of(peer))) {
    m_slots.hold(peer);
    verdict = SlotVerdict::Taken;
  }
  if (verdict != SlotVerdict::Taken) {
    m_refusals.note(verdict == SlotVerdict::AddressFull  ? RefusalKind::AddressFull
                    : verdict == SlotVerdict::PrefixFull ? RefusalKind::PrefixFull
                                                         : RefusalKind::OverRate,
                    peer, now);
    return false;
  }
  const bool room = handshaking() >= m_rules.max_handshakes ? make_way(true, now)
                    : open() > m_rules.max_connections - 1 ? make_way(false, now)
                                                           : true;
  if (!room) {
    m_slots.give_back(peer);
    m_refusals.note(RefusalKind::ListenerFull, peer, now);
  }
  return room;
}

bool ConnectionTable::make_way(bool handshakes_only, Clock::time_point now, std::optional<PeerKey> within) {
  m_view.clear();
  m_viewed.clear();
  for (const ConnectionPtr& connection : m_connections) {
    if (connection->released) continue;
    m_view.push_back({.peer = connection->peer,
                      .standing = connection->standing,
                      .since = connection->since,
                      .from_proven_address = m_slots.proven_lately(connection->peer, now)});
    m_viewed.push_back(connection.get());
  }
  const auto chosen = connection_to_make_way(m_view, handshakes_only, within);
  if (!chosen) return false;
  SyncConnection& leaving = *m_viewed[*chosen];
  leaving.made_way = true;
  release(leaving);
  leaving.close();
  m_refusals.note(RefusalKind::MadeWay, leaving.peer, now);
  return true;
}

void ConnectionTable::set_standing(SyncConnection& connection, Standing standing, Clock::time_point now) {
  connection.standing = standing;
  connection.since = now;
}

void ConnectionTable::proven(SyncConnection& connection, Clock::time_point now) {
  m_slots.mark_proven(connection.peer, now);
  if (connection.proven || connection.released) return;
  connection.proven = true;
  m_slots.give_back(connection.peer);
}

void ConnectionTable::release(SyncConnection& connection) {
  if (connection.released) return;
  connection.released = true;
  if (!connection.proven) m_slots.give_back(connection.peer);
}

void ConnectionTable::remove(const ConnectionPtr& connection) {
  release(*connection);
  m_connections.remove(connection);
}

}  // namespace tavik::sync
