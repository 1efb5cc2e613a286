/*
 * Answers each newcomer with start, wait or refuse, and picks the open connection to close when a
 * place is wanted. admit asks m_slots about share and rate, then counts places in m_connections,
 * and may call make_way, which closes what connection_to_make_way chooses. Place counts are not
 * stored: each one walks the list, so an admitted connection must reach add before the next admit.
 * set_standing, proven and remove end in start_waiting, which hands freed places to the queue.
 */
#include "connection_table.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace tavik::sync {

namespace {

// A standing that no case names is turned down in every room, so a connection that has it never
// makes way.
bool fits_room(Standing standing, Room room) {
  switch (room) {
    case Room::Handshakes: return standing == Standing::Handshaking;
    case Room::Working: return standing == Standing::Handshaking || standing == Standing::Closing;
    case Room::Waiting: return standing == Standing::Waiting;
    case Room::Prefix:
      return standing == Standing::Handshaking || standing == Standing::Waiting || standing == Standing::Closing;
    case Room::Queue: return standing == Standing::Queued;
  }
  return false;
}

bool counts_as_waiting(Standing standing) { return standing == Standing::Waiting; }

// A waiting newcomer holds no place of any kind yet.
bool holds_a_place(const SyncConnection& connection) {
  // A released connection stays listed until remove, so the flag, not membership of the list,
  // tells whether it still holds a place.
  return !connection.released && connection.standing != Standing::Queued;
}

}  // namespace

std::optional<std::size_t> connection_to_make_way(std::span<const OpenConnection> open, Room room,
                                                  const Newcomer& newcomer, std::chrono::steady_clock::time_point now,
                                                  std::chrono::steady_clock::duration grace) {
  // What each /64 (each IPv4 address) and each full address holds of the
  // connections that have not proven themselves.
  std::map<PeerKey, std::size_t> of_key;
  std::map<PeerAddress, std::size_t> of_address;
  for (const OpenConnection& connection : open) {
    if (connection.proven) continue;
    ++of_key[PeerKey::of(connection.peer)];
    ++of_address[connection.peer];
  }
  const PeerKey own = PeerKey::of(newcomer.peer);
  const std::size_t own_holds = of_key.contains(own) ? of_key.at(own) : 0;
  const auto candidate = [&](const OpenConnection& connection) {
    if (connection.proven || !fits_room(connection.standing, room)) return false;
    const PeerKey key = PeerKey::of(connection.peer);
    if (room == Room::Prefix && key != own) return false;
    // Refused already: it goes for anyone.
    if (connection.standing == Standing::Closing) return true;
    // Waiting newcomers have cost nothing yet: no grace, and the caller
    // judged whether this newcomer may wait.
    const bool may = room == Room::Queue || (newcomer.may_displace && now - connection.opened >= grace);
    // of_key.at cannot throw: an unproven connection was counted above. The comparison is strict:
    // against a newcomer's /64 holding 3, one of another /64 holding 3 stays and one holding 4 may
    // go.
    return may && (key == own || of_key.at(key) > own_holds);
  };
  std::optional<std::size_t> chosen;
  // Smaller goes first: (not closing, proven address, fewer from the /64,
  // fewer from the address, later).
  std::tuple<bool, bool, std::size_t, std::size_t, std::chrono::steady_clock::time_point> chosen_rank;
  for (std::size_t i = 0; i < open.size(); ++i) {
    if (!candidate(open[i])) continue;
    // Subtracting from the total gives the largest holder the smallest rank: with 10 open, a /64
    // holding 4 gives 6 and one holding 1 gives 9, so the first goes.
    const auto rank = std::make_tuple(open[i].standing != Standing::Closing, open[i].from_proven_address,
                                      open.size() - of_key.at(PeerKey::of(open[i].peer)),
                                      open.size() - of_address.at(open[i].peer), open[i].since);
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
      std::ranges::count_if(m_connections, [](const ConnectionPtr& connection) { return holds_a_place(*connection); }));
}

std::size_t ConnectionTable::working() const {
  return static_cast<std::size_t>(std::ranges::count_if(m_connections, [](const ConnectionPtr& connection) {
    return holds_a_place(*connection) && !counts_as_waiting(connection->standing);
  }));
}

std::size_t ConnectionTable::queued() const {
  return static_cast<std::size_t>(std::ranges::count_if(m_connections, [](const ConnectionPtr& connection) {
    return !connection->released && connection->standing == Standing::Queued;
  }));
}

std::size_t ConnectionTable::handshaking() const {
  return static_cast<std::size_t>(std::ranges::count_if(m_connections, [](const ConnectionPtr& connection) {
    return !connection->released && connection->standing == Standing::Handshaking;
  }));
}

Admission ConnectionTable::admit(const PeerAddress& peer, Clock::time_point now) {
  const Newcomer newcomer{.peer = peer, .may_displace = m_slots.in_good_standing(peer, now)};
  const bool may_wait = m_slots.may_wait(peer, now);
  SlotVerdict verdict = m_slots.take(peer, open(), now);
  // A full /64 may be relieved by closing one of its own; a full address share is not. make_way
  // gives back the share of the one that leaves, and hold then claims one for the newcomer.
  if (verdict == SlotVerdict::PrefixFull && make_way(Room::Prefix, newcomer, now)) {
    m_slots.hold(peer);
    verdict = SlotVerdict::Taken;
  }
  RefusalKind refusal = verdict == SlotVerdict::AddressFull  ? RefusalKind::AddressFull
                        : verdict == SlotVerdict::PrefixFull ? RefusalKind::PrefixFull
                                                             : RefusalKind::OverRate;
  if (verdict == SlotVerdict::Taken) {
    // A place for its handshake, then room beside the waiting ones for what
    // follows it.
    bool room = true;
    refusal = RefusalKind::ListenerFull;
    // Handshakes count as working too, so a handshake that makes way lowers both counts, and the
    // second check is left to the case where the handshake budget has room.
    if (handshaking() >= m_rules.max_handshakes) {
      room = make_way(Room::Handshakes, newcomer, now);
      refusal = RefusalKind::HandshakesFull;
    } else if (working() >= m_rules.max_connections) {
      room = make_way(Room::Working, newcomer, now);
    }
    // open() is counted afresh, so a connection that just made way no longer counts; with the
    // default rules the bound is 16 + 128 = 144.
    if (room && open() >= m_rules.max_connections + m_rules.max_waiting) {
      room = make_way(Room::Waiting, newcomer, now);
      refusal = RefusalKind::WaitingFull;
    }
    if (room) return Admission::Start;
    // The share goes back while it waits.
    m_slots.give_back(peer);
  }
  // It waits for a place that its share or the handshakes' budget keeps
  // from it now; a listener full of connections that are served or proven
  // refuses it.
  const bool a_place_comes = refusal == RefusalKind::AddressFull || refusal == RefusalKind::PrefixFull ||
                             refusal == RefusalKind::HandshakesFull;
  if (a_place_comes && may_wait && room_to_wait(newcomer, now)) return Admission::Queue;
  m_refusals.note(refusal, peer, now);
  return Admission::Refuse;
}

// With the defaults, an address with 8 waiting gets false even if those 8 are the whole queue;
// make_way looks for one to drop only once 64 wait.
bool ConnectionTable::room_to_wait(const Newcomer& newcomer, Clock::time_point now) {
  std::size_t all = 0;
  std::size_t of_address = 0;
  std::size_t of_prefix = 0;
  const PeerKey key = PeerKey::of(newcomer.peer);
  for (const ConnectionPtr& connection : m_connections) {
    if (connection->released || connection->standing != Standing::Queued) continue;
    ++all;
    if (connection->peer == newcomer.peer) ++of_address;
    if (PeerKey::of(connection->peer) == key) ++of_prefix;
  }
  // Its own share full: it waits behind its own.
  if (of_address >= m_rules.max_queued_per_address || of_prefix >= m_rules.max_queued_per_prefix) return false;
  // The whole queue full: one of its own /64, or of one that holds more,
  // makes way.
  return all < m_rules.max_queued || make_way(Room::Queue, newcomer, now);
}

void ConnectionTable::start_waiting(Clock::time_point now) {
  while (handshaking() < m_rules.max_handshakes && working() < m_rules.max_connections) {
    SyncConnection* next = nullptr;
    // add appends, so the first match is the longest waiting. One whose share is full is passed
    // over and does not hold up those behind it.
    for (const ConnectionPtr& connection : m_connections) {
      if (connection->released || connection->standing != Standing::Queued) continue;
      if (!m_slots.can_hold(connection->peer)) continue;
      next = connection.get();
      break;
    }
    if (next == nullptr) return;
    // The share is claimed along with the new standing, because from then on release treats this
    // connection as holding a place and gives the share back.
    m_slots.hold(next->peer);
    // Its handshake, and its grace, begin now.
    next->standing = Standing::Handshaking;
    next->since = now;
    next->opened = now;
    if (next->wake) next->wake();
  }
}

bool ConnectionTable::make_way(Room room, const Newcomer& newcomer, Clock::time_point now) {
  m_view.clear();
  m_viewed.clear();
  for (const ConnectionPtr& connection : m_connections) {
    // Waiting newcomers enter the view only for Room::Queue; elsewhere they would inflate what
    // their /64 appears to hold. For the queue, place holders stay in the view and count toward
    // the holdings, but fits_room keeps them from being chosen.
    if (connection->released || (room != Room::Queue && connection->standing == Standing::Queued)) continue;
    m_view.push_back({.peer = connection->peer,
                      .standing = connection->standing,
                      .since = connection->since,
                      .from_proven_address = m_slots.proven_lately(connection->peer, now),
                      .opened = connection->opened,
                      .proven = connection->proven});
    m_viewed.push_back(connection.get());
  }
  const auto chosen = connection_to_make_way(m_view, room, newcomer, now, m_rules.grace);
  if (!chosen) return false;
  SyncConnection& leaving = *m_viewed[*chosen];
  const bool was_waiting = leaving.standing == Standing::Queued;
  leaving.made_way = true;
  // The place is free at once, though the entry stays listed until remove. release does not call
  // start_waiting, which could hand the place to a waiting newcomer before the one it was made
  // for.
  release(leaving);
  leaving.close();
  // One that waited had done nothing yet.
  if (!was_waiting) m_slots.misbehaved(leaving.peer, now);
  if (leaving.wake) leaving.wake();
  m_refusals.note(RefusalKind::MadeWay, leaving.peer, now);
  return true;
}

void ConnectionTable::add(const ConnectionPtr& connection, Clock::time_point now, Admission admission) {
  connection->opened = now;
  connection->since = now;
  connection->standing = admission == Admission::Queue ? Standing::Queued : Standing::Handshaking;
  m_connections.push_back(connection);
}

void ConnectionTable::set_standing(SyncConnection& connection, Standing standing, Clock::time_point now) {
  connection.standing = standing;
  connection.since = now;
  start_waiting(now);
}

void ConnectionTable::proven(SyncConnection& connection, Clock::time_point now) {
  // Marked ahead of the early return, so that a later authentication on the same connection still
  // reaches the address's record.
  m_slots.mark_proven(connection.peer, now);
  if (connection.proven || connection.released) return;
  connection.proven = true;
  // The share goes back here while the connection keeps its place in the listener; release then
  // sees proven and does not return it twice.
  m_slots.give_back(connection.peer);
  start_waiting(now);
}

void ConnectionTable::release(SyncConnection& connection) {
  if (connection.released) return;
  // Read before released is set, since holds_a_place is false for a released connection and the
  // share would never go back.
  const bool held_a_place = holds_a_place(connection);
  connection.released = true;
  if (held_a_place && !connection.proven) m_slots.give_back(connection.peer);
}

void ConnectionTable::remove(const ConnectionPtr& connection) {
  release(*connection);
  m_connections.remove(connection);
  start_waiting(Clock::now());
}

}  // namespace tavik::sync
