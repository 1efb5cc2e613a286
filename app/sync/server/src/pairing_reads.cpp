#include "pairing_reads.h"

#include <algorithm>

namespace tavik::sync {

std::chrono::milliseconds pairing_body_allowance(std::uint64_t length, std::chrono::milliseconds grace,
                                                 std::uint64_t bytes_per_second, std::chrono::milliseconds deadline) {
  if (bytes_per_second == 0) return deadline;
  const auto deadline_ms = static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(deadline.count(), 0));
  // Whole milliseconds, rounded up; a length too large to count is given
  // the whole deadline.
  const std::uint64_t transfer_ms = length > deadline_ms * bytes_per_second
                                        ? deadline_ms
                                        : (length * 1000 + bytes_per_second - 1) / bytes_per_second;
  return std::min(deadline, grace + std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(transfer_ms)));
}

bool PairingReads::take(const PeerAddress& peer) {
  if (m_held >= m_rules.at_once) return false;
  std::size_t& from_address = m_by_address[peer];
  if (from_address >= m_rules.per_address) {
    if (from_address == 0) m_by_address.erase(peer);
    return false;
  }
  ++from_address;
  ++m_held;
  return true;
}

void PairingReads::give_back(const PeerAddress& peer) {
  const auto at = m_by_address.find(peer);
  if (at == m_by_address.end()) return;
  if (--at->second == 0) m_by_address.erase(at);
  if (m_held > 0) --m_held;
}

}  // namespace tavik::sync
