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
// listener is crowded (`crowded_at` connections or more open), unless a
// paired phone authenticated from it lately. So clients
// that reconnect as fast as they can (each request answered and closed at
// once) hold at most `crowded_at` slots between them, and the rest stay
// free for the addresses that keep to their rate, while a phone alone may
// reconnect at any pace.
//
// An address is suspect for `suspect_for` after one of its connections
// ended having proven nothing and been answered nothing but a refusal: it
// stalled or failed its handshake, made way for a newcomer, left in the
// middle of its request, or had its request refused. An address in good
// standing is one a paired phone authenticated from lately, or one that is
// not suspect and tried fewer than `standing_burst` connections lately (a
// steady two a second stays below four): only for a newcomer in good
// standing may others make way (ConnectionTable), so that clients that
// re-open their connections as soon as they end, or as soon as they are
// refused, cannot push each other, or anyone, out in a chain.
//
// An IPv6 /64 has a rate bucket of its own beside its addresses', since a
// host may try each of its addresses once: while a /64 tries faster than
// `prefix_per_second` (after a burst of `prefix_burst`), its suspect
// addresses are turned away, crowded or not, before any TLS work. So
// neighbours that re-open connections as soon as theirs end, from however
// many addresses, are kept out, while a phone, on a fresh privacy address
// too, is let in.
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
  double prefix_burst = 32;
  double prefix_per_second = 16;
  std::chrono::milliseconds suspect_for = std::chrono::seconds(2);
  double standing_burst = 4;
};

enum class SlotVerdict {
  Taken,
  // The address holds `per_address` connections already.
  AddressFull,
  // The address opens connections faster than its rate while the listener
  // is crowded, or its /64 faster than the /64's while the address is
  // suspect.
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
  // One of the address's connections ended having proven nothing and been
  // answered nothing but a refusal.
  void misbehaved(const PeerAddress& address, Clock::time_point now);
  // One of its connections misbehaved within `suspect_for`, and no paired
  // phone authenticated from it lately.
  bool suspect(const PeerAddress& address, Clock::time_point now) const;
  // A paired phone authenticated from it lately, or it is not suspect and
  // tried fewer than `standing_burst` lately (a new address is in good
  // standing): asked before its take.
  bool in_good_standing(const PeerAddress& address, Clock::time_point now) const;
  // It is a paired phone's, or not suspect and keeping to its rate: a
  // newcomer of it may wait for a place. Asked before its take.
  bool may_wait(const PeerAddress& address, Clock::time_point now) const;
  // Whether the address and its /64 may hold one more.
  bool can_hold(const PeerAddress& address) const;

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
    // When one of its connections last misbehaved; none: never.
    Clock::time_point misbehaved_at = Clock::time_point::min();
    // When a paired phone last authenticated from here; none: never.
    Clock::time_point proven_at = Clock::time_point::min();
    bool proven_lately(Clock::time_point now) const;
  };

  // What each /64 (each IPv4 address) holds, and for a /64 its attempts
  // lately.
  struct PrefixEntry {
    std::size_t held = 0;
    double attempts = 0;
    Clock::time_point counted_at;
  };

  // Decays `attempts` counted at `counted_at` to `now`, at `per_second`
  // against `burst`.
  static void decay(double& attempts, Clock::time_point& counted_at, Clock::time_point now, double burst,
                    double per_second);
  // The address's attempts lately, decayed to `now`; 0 for one unknown.
  double attempts_at(const PeerAddress& address, Clock::time_point now) const;
  void forget_idle(Clock::time_point now);

  AddressSlotRules m_rules;
  std::map<PeerAddress, Entry> m_entries;
  // A prefix that holds nothing and tried nothing lately has no entry.
  std::map<PeerKey, PrefixEntry> m_prefixes;
  // The size at which the next sweep runs: twice what the last one left,
  // or the least size once a second has passed, so that a table of many
  // busy addresses is not swept on every attempt.
  std::size_t m_sweep_at;
  Clock::time_point m_swept_at;
};

}  // namespace tavik::sync
