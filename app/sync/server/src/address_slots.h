#pragma once
// Each peer address's share of the sync server's connection slots: how many
// connections that have not proven themselves it holds (at most
// `per_address`), and how fast it tries to open new ones. Every full address
// counts on its own, IPv6 ones too; the addresses of one IPv6 /64 (PeerKey)
// hold at most `per_prefix` such connections between them, a looser total,
// so that one host picking addresses of its /64 at will (privacy addresses)
// cannot fill the table, while a phone keeps its own share beside another
// device of its home network. A connection on which a paired phone
// authenticated no longer counts against either.
//
// Every attempt counts, refused ones too, in a count that decays so that an
// address keeping to `per_second` a second stays below `burst` (and a burst
// of `burst` attempts from rest passes). An address above it opens
// connections faster than its rate; it is refused a new one while the
// listener is crowded (`crowded_at` connections or more open). So clients
// that reconnect as fast as they can (each request answered and closed at
// once) hold at most `crowded_at` slots between them, and the rest stay
// free for the addresses that keep to their rate, while a phone alone may
// reconnect at any pace.
//
// It also remembers which addresses (each full address) a paired phone
// authenticated from lately: their connections are the last to make way
// for a newcomer.
//
// Entries of addresses that hold nothing and have not tried for a while
// (nor authenticated lately) are dropped, so the table stays as small as
// the traffic. A known address is looked up without an allocation.
//
// Thread contract: the listener's network thread only.

#include <chrono>
#include <cstddef>
#include <map>

#include "peer_address.h"

namespace tavik::sync {

struct AddressSlotRules {
  std::size_t per_address = 8;
  std::size_t per_prefix = 12;
  std::size_t crowded_at = 8;
  double burst = 16;
  double per_second = 8;
};

enum class SlotVerdict {
  Taken,
  // The address holds `per_address` connections already.
  AddressFull,
  // The address opens connections faster than its rate while the listener
  // is crowded.
  OverRate,
  // The address may take one, but its /64 holds `per_prefix` already: one
  // of them must make way first (then hold).
  PrefixFull,
};

class AddressSlots {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AddressSlots(AddressSlotRules rules);

  // A new connection from `address` while `open` connections are open.
  // Taken: the address holds one more until give_back.
  SlotVerdict take(const PeerAddress& address, std::size_t open, Clock::time_point now);
  // Holds one for `address`, whose take found its /64 full, once one of
  // the /64's connections has made way.
  void hold(const PeerAddress& address);
  // One of the address's connections that have not proven themselves
  // ended, or proved itself.
  void give_back(const PeerAddress& address);
  // A paired phone authenticated from `address`.
  void mark_proven(const PeerAddress& address, Clock::time_point now);
  // Whether one did within the last ten minutes.
  bool proven_lately(const PeerAddress& address, Clock::time_point now) const;

  // The connections that have not proven themselves the address holds, and
  // those its /64 holds.
  std::size_t held(const PeerAddress& address) const;
  std::size_t prefix_held(const PeerAddress& address) const;
  // The addresses the table keeps now.
  std::size_t addresses() const { return m_entries.size(); }

 private:
  struct Entry {
    std::size_t held = 0;
    // The attempts lately, decayed to `counted_at`.
    double attempts = 0;
    Clock::time_point counted_at;
    // When a paired phone last authenticated from here; none: never.
    Clock::time_point proven_at = Clock::time_point::min();
    bool proven_lately(Clock::time_point now) const;
  };

  void decay(Entry& entry, Clock::time_point now) const;
  void forget_idle(Clock::time_point now);

  AddressSlotRules m_rules;
  std::map<PeerAddress, Entry> m_entries;
  // What each /64 (each IPv4 address) holds; a prefix that holds nothing
  // has no entry.
  std::map<PeerKey, std::size_t> m_prefixes;
  // The size at which the next sweep runs: twice what the last one left,
  // or the least size once a second has passed, so that a table of many
  // busy addresses is not swept on every attempt.
  std::size_t m_sweep_at;
  Clock::time_point m_swept_at;
};

}  // namespace tavik::sync
