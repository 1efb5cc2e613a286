#include "address_slots.h"

#include <cmath>
#include <iterator>

namespace tavik::sync {

namespace {

// The table is swept of idle addresses once it holds this many.
constexpr std::size_t SWEEP_AT = 64;

}  // namespace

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
    const bool idle = at->second.held == 0 && at->second.attempts < 1;
    at = idle ? m_entries.erase(at) : std::next(at);
  }
}

SlotVerdict AddressSlots::take(const std::string& address, std::size_t open, Clock::time_point now) {
  if (m_entries.size() >= SWEEP_AT) forget_idle(now);
  Entry& entry = m_entries.try_emplace(address, Entry{.held = 0, .attempts = 0, .counted_at = now}).first->second;
  decay(entry, now);
  const bool over_rate = entry.attempts >= m_rules.burst;
  entry.attempts += 1;
  if (entry.held >= m_rules.per_address) return SlotVerdict::AddressFull;
  if (over_rate && open >= m_rules.crowded_at) return SlotVerdict::OverRate;
  ++entry.held;
  return SlotVerdict::Taken;
}

void AddressSlots::give_back(const std::string& address) {
  const auto at = m_entries.find(address);
  if (at != m_entries.end() && at->second.held > 0) --at->second.held;
}

std::size_t AddressSlots::held(const std::string& address) const {
  const auto at = m_entries.find(address);
  return at == m_entries.end() ? 0 : at->second.held;
}

}  // namespace tavik::sync
