#pragma once
// Each peer address's share of the sync server's connection slots (an IPv6
// peer counted by its /64, see PeerKey): how many
// it holds (at most `per_address`), and how fast it tries to open new ones.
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
// It also remembers which addresses a paired phone authenticated from
// lately: their connections are the last to make way for a newcomer.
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
};

class AddressSlots {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AddressSlots(AddressSlotRules rules);

  // A new connection from `address` while `open` connections are open.
  // Taken: the address holds one more until give_back.
  SlotVerdict take(const PeerAddress& address, std::size_t open, Clock::time_point now);
  void give_back(const PeerAddress& address);
  // A paired phone authenticated from `address`.
  void mark_proven(const PeerAddress& address, Clock::time_point now);
  // Whether one did within the last ten minutes.
  bool proven_lately(const PeerAddress& address, Clock::time_point now) const;

  std::size_t held(const PeerAddress& address) const;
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
  std::map<PeerKey, Entry> m_entries;
  // The size at which the next sweep runs: twice what the last one left,
  // or the least size once a second has passed, so that a table of many
  // busy addresses is not swept on every attempt.
  std::size_t m_sweep_at;
  Clock::time_point m_swept_at;
};

}  // namespace tavik::sync
