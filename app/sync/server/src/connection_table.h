#pragma once
// The sync listener's open connections and who gets one of its slots. A
// newcomer first meets its address's share and rate (AddressSlots); when
// its address's /64 holds its total, one of the /64's connections that has
// not proven itself makes way for it. Then, when the handshakes in progress
// fill their budget or every slot is taken, an open connection that has
// not proven itself makes way for it: one still in its TLS handshake or,
// when the listener is full, first one whose request was refused and which
// is only being closed, then one past its handshake on which no paired
// phone has authenticated and no request is being served. Connections a
// paired phone authenticated on, and those serving a request, never make
// way; when nothing can, the newcomer is refused.
//
// So clients that hold connections without ever signing a request, or that
// stall in the handshake, cannot keep a paired phone out: its newcomer
// takes the place of one of theirs, and they cannot take its place while
// they hold more. That holds inside one /64 as well: a phone beside another
// device of its home network, or beside a host using many addresses of it,
// has its own address's share, and the connections that make way for its
// newcomer are theirs.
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
  std::chrono::steady_clock::time_point since;
  // A paired phone authenticated from its address lately.
  bool from_proven_address = false;
};

// The one of `open` that makes way for a newcomer: one in its handshake
// (or, unless `handshakes_only`, one being closed or one waiting without
// having proven itself), of the newcomer's /64 only when `within` is given;
// of those, first one being closed, then one whose address no paired phone
// used lately, then one of the /64 (an IPv4 peer's address) that holds the
// most such connections, then one of the full address that holds the most,
// then the one that took its standing longest ago. None when nothing may
// make way.
std::optional<std::size_t> connection_to_make_way(std::span<const OpenConnection> open, bool handshakes_only,
                                                  std::optional<PeerKey> within = std::nullopt);

struct ConnectionRules {
  std::size_t max_connections = 16;
  std::size_t max_handshakes = 8;
};

class ConnectionTable {
 public:
  using Clock = std::chrono::steady_clock;
  using ConnectionPtr = std::shared_ptr<SyncConnection>;

  ConnectionTable(ConnectionRules rules, AddressSlots slots, RefusalLog& refusals);

  // A newcomer from `peer`: true when it may take a slot (an open
  // connection may have been closed to make way), which it then holds
  // until release; false when it is refused.
  bool admit(const PeerAddress& peer, Clock::time_point now);
  // Gives back a slot admit granted when no connection took it after all.
  void forgo(const PeerAddress& peer) { m_slots.give_back(peer); }
  void add(const ConnectionPtr& connection) { m_connections.push_back(connection); }
  // The connection's next standing.
  void set_standing(SyncConnection& connection, Standing standing, Clock::time_point now);
  // A paired phone authenticated on the connection: it no longer counts
  // against its address's share.
  void proven(SyncConnection& connection, Clock::time_point now);
  // Its slot goes back (once, however often called).
  void release(SyncConnection& connection);
  // Its serving ended: released, and no longer listed.
  void remove(const ConnectionPtr& connection);

  const std::list<ConnectionPtr>& connections() const { return m_connections; }
  // Open connections that hold a slot.
  std::size_t open() const;

 private:
  std::size_t handshaking() const;
  // Closes the connection that makes way (of the /64 `within`, if given),
  // if one may; false otherwise.
  bool make_way(bool handshakes_only, Clock::time_point now, std::optional<PeerKey> within = std::nullopt);

  ConnectionRules m_rules;
  AddressSlots m_slots;
  RefusalLog& m_refusals;
  std::list<ConnectionPtr> m_connections;
  // The choice's view of the connections that hold a slot, and those
  // connections in the same order; kept to reuse their memory.
  std::vector<OpenConnection> m_view;
  std::vector<SyncConnection*> m_viewed;
};

}  // namespace tavik::sync
