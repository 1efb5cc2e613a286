#pragma once
// Each peer address's share of the sync server's connection slots: how many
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
// Entries of addresses that hold nothing and have not tried for a while
// are dropped, so the table stays as small as the traffic.
//
// Thread contract: the listener's network thread only.

#include <chrono>
#include <cstddef>
#include <map>
#include <string>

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

  explicit AddressSlots(AddressSlotRules rules) : m_rules(rules) {}

  // A new connection from `address` while `open` connections are open.
  // Taken: the address holds one more until give_back.
  SlotVerdict take(const std::string& address, std::size_t open, Clock::time_point now);
  void give_back(const std::string& address);

  std::size_t held(const std::string& address) const;
  // The addresses the table keeps now.
  std::size_t addresses() const { return m_entries.size(); }

 private:
  struct Entry {
    std::size_t held = 0;
    // The attempts lately, decayed to `counted_at`.
    double attempts = 0;
    Clock::time_point counted_at;
  };

  void decay(Entry& entry, Clock::time_point now) const;
  void forget_idle(Clock::time_point now);

  AddressSlotRules m_rules;
  std::map<std::string, Entry> m_entries;
};

}  // namespace tavik::sync
