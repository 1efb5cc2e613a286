#pragma once
// The budget of pairing bodies the sync listener waits for. While a pairing
// window is open anyone on the link may send POST /pair/start or POST
// /pair, and their bodies are read before anything in them can be checked.
// A phone being paired sends its few hundred bytes, at once or a while
// after its head; a client that dribbles them would hold its connection
// for the whole pairing deadline.
//
// So at most `at_once` such bodies hold a place, waited for as busy
// connections, at most `per_address` of them from one address (each
// full address); the others are read as connections that make way for any
// newcomer, and take a place when one comes free. Every body keeps the
// whole pairing deadline. Only while bodies contend for a place is the
// rate of what arrived judged: a newcomer takes the place of a body that
// brought fewer than `least_bytes_per_second` over its last window (a body
// in its first window keeps its place). A body declaring more than a
// pairing needs (`room`) holds no place.
//
// Thread contract: the listener's network thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>

#include "peer_address.h"

namespace tavik::sync {

struct PairingReadRules {
  std::size_t at_once = 4;
  std::size_t per_address = 2;
  std::uint64_t room = 16'384;
  std::chrono::milliseconds window = std::chrono::seconds(2);
  std::uint64_t least_bytes_per_second = 1'024;
};

// How much of a body arrived, window by window since `start`.
class BodyPace {
 public:
  using Clock = std::chrono::steady_clock;

  BodyPace(Clock::time_point start, Clock::duration window) : m_start(start), m_window(window) {}

  void arrived(std::uint64_t bytes, Clock::time_point now);
  // At least `least` bytes came over the last whole window and the one
  // under way; always true in the first window.
  bool keeps_pace(std::uint64_t least, Clock::time_point now) const;

 private:
  std::uint64_t window_of(Clock::time_point now) const;

  Clock::time_point m_start;
  Clock::duration m_window;
  std::uint64_t m_index = 0;
  std::uint64_t m_current = 0;
  std::uint64_t m_previous = 0;
};

// One pairing body being read.
struct PairingBody {
  PairingBody(const PeerAddress& peer, std::uint64_t length, BodyPace::Clock::time_point start,
              BodyPace::Clock::duration window)
      : address(peer), length(length), pace(start, window) {}

  // Each full address has its own share, an IPv6 one too: a home network's
  // devices share a /64.
  PeerAddress address;
  std::uint64_t length;
  BodyPace pace;
  bool placed = false;
  // Told when the body takes a place after waiting, or loses its place.
  std::function<void(bool placed)> moved;
};

class PairingReads {
 public:
  using Clock = BodyPace::Clock;

  explicit PairingReads(PairingReadRules rules) : m_rules(rules) {}

  // `body` is about to be waited for: true when it holds a place (perhaps
  // one a body that fell behind gave up), false when it waits for one or
  // declares too much to hold one. Its `moved` is told of later changes,
  // until `done`.
  bool take(const std::shared_ptr<PairingBody>& body, Clock::time_point now);
  // Its read ended: its place, if it held one, goes to the body that waited
  // longest for one.
  void done(const std::shared_ptr<PairingBody>& body, Clock::time_point now);
  std::size_t held() const { return m_held; }

 private:
  // What a body that holds a place must bring over a window.
  std::uint64_t least_per_window() const;
  std::size_t held_from(const PeerAddress& address) const;
  // A placed body that fell behind and whose place `body` may take, or
  // none.
  std::shared_ptr<PairingBody> behind_for(const PairingBody& body, Clock::time_point now) const;
  void place(PairingBody& body);
  void promote_waiting(Clock::time_point now);

  PairingReadRules m_rules;
  std::size_t m_held = 0;
  // Placed and waiting bodies, in the order they came.
  std::list<std::shared_ptr<PairingBody>> m_bodies;
};

}  // namespace tavik::sync
