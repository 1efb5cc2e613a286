#include "address_slots.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavik::sync {

namespace {

// The table is swept of idle addresses once it holds this many at least.
constexpr std::size_t SWEEP_AT = 64;
constexpr auto SWEEP_EVERY = std::chrono::seconds(1);
constexpr auto PROVEN_FOR = std::chrono::minutes(10);

}  // namespace

AddressSlots::AddressSlots(AddressSlotRules rules) : m_rules(rules), m_sweep_at(SWEEP_AT) {}

bool AddressSlots::Entry::proven_lately(Clock::time_point now) const {
  return proven_at != Clock::time_point::min() && now - proven_at < PROVEN_FOR;
}

void AddressSlots::decay(Entry& entry, Clock::time_point now) const {
  if (now <= entry.counted_at) return;
  // A steady `per_second` settles just below `burst`.
  const double seconds = std::chrono::duration<double>(now - entry.counted_at).count();
  entry.attempts *= std::exp(-seconds * m_rules.per_second / m_rules.burst);
  entry.counted_at = now;
}

void AddressSlots::forget_idle(Clock::time_point now) {
  for (auto at = m_entries.begin(); at != m_entries.end();) {
    decay(at->second, now);
    const bool idle = at->second.held == 0 && at->second.attempts < 1 && !at->second.proven_lately(now);
    at = idle ? m_entries.erase(at) : std::next(at);
  }
  m_sweep_at = std::max(SWEEP_AT, 2 * m_entries.size());
  m_swept_at = now;
}

SlotVerdict AddressSlots::take(const PeerAddress& address, std::size_t open, Clock::time_point now) {
  const bool sweep_due = m_entries.size() >= m_sweep_at || (m_entries.size() >= SWEEP_AT && now - m_swept_at >= SWEEP_EVERY);
  if (sweep_due) forget_idle(now);
  Entry& entry = m_entries.try_emplace(address, Entry{.held = 0, .attempts = 0, .counted_at = now}).first->second;
  decay(entry, now);
  const bool over_rate = entry.attempts >= m_rules.burst;
  entry.attempts += 1;
  if (entry.held >= m_rules.per_address) return SlotVerdict::AddressFull;
  if (over_rate && open >= m_rules.crowded_at) return SlotVerdict::OverRate;
  if (prefix_held(address) >= m_rules.per_prefix) return SlotVerdict::PrefixFull;
  hold(address);
  return SlotVerdict::Taken;
}

void AddressSlots::hold(const PeerAddress& address) {
  ++m_entries.try_emplace(address).first->second.held;
  ++m_prefixes[PeerKey::of(address)];
}

void AddressSlots::give_back(const PeerAddress& address) {
  const auto at = m_entries.find(address);
  if (at == m_entries.end() || at->second.held == 0) return;
  --at->second.held;
  const auto prefix = m_prefixes.find(PeerKey::of(address));
  if (prefix != m_prefixes.end() && --prefix->second == 0) m_prefixes.erase(prefix);
}

void AddressSlots::mark_proven(const PeerAddress& address, Clock::time_point now) {
  const auto at = m_entries.find(address);
  if (at != m_entries.end()) at->second.proven_at = now;
}

bool AddressSlots::proven_lately(const PeerAddress& address, Clock::time_point now) const {
  const auto at = m_entries.find(address);
  return at != m_entries.end() && at->second.proven_lately(now);
}

std::size_t AddressSlots::held(const PeerAddress& address) const {
  const auto at = m_entries.find(address);
  return at == m_entries.end() ? 0 : at->second.held;
}

std::size_t AddressSlots::prefix_held(const PeerAddress& address) const {
  const auto at = m_prefixes.find(PeerKey::of(address));
  return at == m_prefixes.end() ? 0 : at->second;
}

}  // namespace tavik::sync
