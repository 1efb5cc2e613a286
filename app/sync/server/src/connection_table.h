#pragma once
// The sync listener's open connections and who gets one of its places.
//
// Two kinds of place: `max_connections` for the connections the server
// works for (in their TLS handshake, being served, proven by a paired
// phone, or being closed), and beside them `max_waiting` for connections
// past their handshake that have proven nothing and on which the server
// only waits: for a request head, or for a pairing body beyond the pairing
// bodies' budget. A waiting connection costs its socket and its idle TLS
// state (about 80 KB), no work, so many are held and none needs to make
// way while a flood of pairing bodies from a LAN goes on.
//
// A newcomer first meets its address's share and rate and its /64's total
// and rate (AddressSlots). Then it needs a place for its handshake, and
// room beside the waiting ones. Where there is none, an open connection
// that has not proven itself may make way for it (below); where none may
// and what keeps it out is its share or the handshakes' budget (not a
// listener full of connections being served or proven), a newcomer whose
// address is a paired phone's, or not suspect and keeping to its rate,
// waits, accepted and unread, for a place its address's share allows (at
// most `max_queued`, `max_queued_per_address` of an address and
// `max_queued_per_prefix` of a /64): it costs its socket (under 1 KB), no
// TLS work, and it starts its handshake, oldest first, as soon as a place
// comes free, or is closed unread at the handshake deadline. So a phone
// that opens many connections at once has them served in turn instead of
// refused. A newcomer finding the queue full takes the place of
// a waiting newcomer of its own address or /64, or of one that holds more
// than its own. The rules for who makes way:
// - one being closed (its request was refused) makes way for anyone,
//   first;
// - any other only for a newcomer whose address is in good standing
//   (AddressSlots::in_good_standing: a phone's, or neither suspect nor
//   over its rate), so that clients that re-open connections as soon as
//   they end cannot push each other, or anyone, out in a chain;
// - only once it is older than `grace`, which covers a phone's handshake a
//   slow Wi-Fi round trip away and its first request: while every
//   candidate is younger, the newcomer is refused instead;
// - only within the newcomer's own /64 (an IPv4 peer's own address), or
//   from a /64 that holds more connections that have not proven
//   themselves than the newcomer's: a newcomer makes way only within its
//   own share, never from those that hold less.
// Of those, one from an address no paired phone used lately goes first,
// then one of the /64 that holds the most, of its address that holds the
// most, the one that took its standing longest ago. Connections a paired
// phone authenticated on, and those being served, never make way.
//
// Every refusal and every connection that made way is counted in the
// refusal log.
//
// Thread contract: the listener's network thread only.

#include <chrono>
#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "address_slots.h"
#include "peer_address.h"
#include "refusal_log.h"
#include "sync_connection.h"

namespace tavik::sync {

// What the choice of who makes way reads of one open connection.
struct OpenConnection {
  PeerAddress peer;
  Standing standing = Standing::Handshaking;
  // When it took its standing.
  std::chrono::steady_clock::time_point since;
  // A paired phone authenticated from its address lately.
  bool from_proven_address = false;
  // When it was accepted.
  std::chrono::steady_clock::time_point opened;
  // A paired phone authenticated on it.
  bool proven = false;
};

// Which place a newcomer needs one to give up.
enum class Room : std::uint8_t {
  // One of the handshakes' budget: a handshake makes way.
  Handshakes,
  // One the server works for: a handshake or one being closed.
  Working,
  // One beside the waiting ones: a waiting one.
  Waiting,
  // One of its /64's total: any of the /64's that may make way.
  Prefix,
  // One of the newcomers waiting for a place: one that waits (no grace:
  // it has cost nothing yet).
  Queue,
};

// What becomes of a newcomer.
enum class Admission : std::uint8_t {
  // Its handshake begins now.
  Start,
  // It waits for a place (Standing::Queued).
  Queue,
  Refuse,
};

struct Newcomer {
  PeerAddress peer;
  // Its address is in good standing: others may make way for it (one
  // being closed makes way for anyone).
  bool may_displace = false;
};

// The one of `open` that makes way for `newcomer` in `room` at `now`,
// under the rules above; none when nothing may.
std::optional<std::size_t> connection_to_make_way(std::span<const OpenConnection> open, Room room,
                                                  const Newcomer& newcomer, std::chrono::steady_clock::time_point now,
                                                  std::chrono::steady_clock::duration grace);

struct ConnectionRules {
  std::size_t max_connections = 16;
  std::size_t max_handshakes = 8;
  std::size_t max_waiting = 128;
  std::chrono::milliseconds grace = std::chrono::seconds(1);
  std::size_t max_queued = 64;
  std::size_t max_queued_per_address = 8;
  std::size_t max_queued_per_prefix = 16;
};

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  using ConnectionPtr = std::shared_ptr<SyncConnection>;

  ConnectionTable(ConnectionRules rules, AddressSlots slots, RefusalLog& refusals);

  // A newcomer from `peer`: Start when it may take a place (an open
  // connection may have been closed to make way), which it then holds
  // until release; Queue when it waits for one; Refuse.
  Admission admit(const PeerAddress& peer, Clock::time_point now);
  // Gives back what admit granted when no connection took it after all.
  void forgo(const PeerAddress& peer, Admission admission) {
    if (admission == Admission::Start) m_slots.give_back(peer);
  }
  // The connection admit granted a place (or a wait for one) to, accepted
  // at `now`.
  void add(const ConnectionPtr& connection, Clock::time_point now, Admission admission = Admission::Start);
  // The connection's next standing.
  void set_standing(SyncConnection& connection, Standing standing, Clock::time_point now);
  // A paired phone authenticated on the connection: it no longer counts
  // against its address's share.
  void proven(SyncConnection& connection, Clock::time_point now);
  // The connection ends having proven nothing and been answered nothing
  // but a refusal: its address is suspect for a while.
  void misbehaved(const SyncConnection& connection, Clock::time_point now) { m_slots.misbehaved(connection.peer, now); }
  // Its place goes back (once, however often called).
  void release(SyncConnection& connection);
  // Its serving ended: released, and no longer listed.
  void remove(const ConnectionPtr& connection);

  const std::list<ConnectionPtr>& connections() const { return m_connections; }
  // Open connections that hold a place, those of them the server works
  // for, and the newcomers that wait for one.
  std::size_t open() const;
  std::size_t working() const;
  std::size_t queued() const;

 private:
  std::size_t handshaking() const;
  // Whether `newcomer` may wait for a place: there is room (perhaps made by
  // a waiting one of its share).
  bool room_to_wait(const Newcomer& newcomer, Clock::time_point now);
  // Starts the waiting newcomers that places came free for.
  void start_waiting(Clock::time_point now);
  // Closes the connection that makes way for `newcomer` in `room`, if one
  // may; false otherwise.
  bool make_way(Room room, const Newcomer& newcomer, Clock::time_point now);

  ConnectionRules m_rules;
  AddressSlots m_slots;
  RefusalLog& m_refusals;
  std::list<ConnectionPtr> m_connections;
  // The choice's view of the connections that hold a place, and those
  // connections in the same order; kept to reuse their memory.
  std::vector<OpenConnection> m_view;
  std::vector<SyncConnection*> m_viewed;
};

}  // namespace tavik::sync
