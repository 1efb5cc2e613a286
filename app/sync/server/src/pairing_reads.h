#pragma once
// The budget of pairing bodies the sync listener waits for. While a pairing
// window is open anyone on the link may send POST /pair/start or POST
// /pair, and their bodies are read before anything in them can be checked.
// A phone being paired sends its few hundred bytes at once; a client that
// dribbles them would hold its connection for the whole pairing deadline.
// So at most `at_once` such bodies are waited for as busy connections, at
// most `per_address` of them from one address (each full address); the
// others are read as connections that make way for any newcomer, and every
// pairing body must arrive at a least rate (pairing_body_allowance).
//
// Thread contract: the listener's network thread only.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>

#include "peer_address.h"

namespace tavik::sync {

struct PairingReadRules {
  std::size_t at_once = 4;
  std::size_t per_address = 2;
};

// How long a pairing body of `length` bytes may take to arrive: `grace`
// plus the time it takes at `bytes_per_second`, and never more than
// `deadline`.
std::chrono::milliseconds pairing_body_allowance(std::uint64_t length, std::chrono::milliseconds grace,
                                                 std::uint64_t bytes_per_second, std::chrono::milliseconds deadline);

class PairingReads {
 public:
  explicit PairingReads(PairingReadRules rules) : m_rules(rules) {}

  // A body from `peer` is about to be waited for: true when it fits the
  // budget (held until give_back), false when it does not.
  bool take(const PeerAddress& peer);
  void give_back(const PeerAddress& peer);
  std::size_t held() const { return m_held; }

 private:
  PairingReadRules m_rules;
  std::size_t m_held = 0;
  std::map<PeerAddress, std::size_t> m_by_address;
};

}  // namespace tavik::sync
