/*
 * Decides whether a peer address may open one more connection, from one table keyed by full
 * address and one keyed by prefix. take() counts the attempt first and then tests the limits in
 * turn, so refusals cost rate too; the held counts rise in hold() alone, which take() calls on
 * success, and fall in give_back(). Attempt counts fade exponentially and are brought up to date
 * when they are looked at, so no timer runs. The caller supplies the time, and nothing here locks.
 */
#include "address_slots.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavik::sync {

namespace {

// The table is swept of idle addresses once it holds this many at least:
// below that it costs little, and addresses that each try now and then
// keep their counts (a sweep at every round of a few dozen would forget
// each one between two of its attempts).
constexpr std::size_t SWEEP_AT = 1024;
constexpr auto SWEEP_EVERY = std::chrono::seconds(1);
constexpr auto PROVEN_FOR = std::chrono::minutes(10);

}  // namespace

AddressSlots::AddressSlots(AddressSlotRules rules) : m_rules(rules), m_sweep_at(SWEEP_AT) {}

// The min() test must come first: subtracting that sentinel from a present time would overflow the
// clock's signed count.
bool AddressSlots::Entry::proven_lately(Clock::time_point now) const {
  return proven_at != Clock::time_point::min() && now - proven_at < PROVEN_FOR;
}

// Scales the count by exp(-seconds * per_second / burst) and moves its timestamp along, so no
// interval is applied twice. With burst 16 and 8 a second, two idle seconds turn 16 into about
// 5.9. A steady 8 a second finds about 15.5 before each attempt, just under the limit.
void AddressSlots::decay(double& attempts, Clock::time_point& counted_at, Clock::time_point now, double burst,
                         double per_second) {
  // A time not after the last count changes nothing; a negative interval would make the count
  // grow.
  if (now <= counted_at) return;
  // A steady `per_second` settles just below `burst`.
  const double seconds = std::chrono::duration<double>(now - counted_at).count();
  attempts *= std::exp(-seconds * per_second / burst);
  counted_at = now;
}

void AddressSlots::forget_idle(Clock::time_point now) {
  for (auto at = m_entries.begin(); at != m_entries.end();) {
    Entry& entry = at->second;
    // Kept while it is suspect.
    const bool suspect = entry.misbehaved_at != Clock::time_point::min() && now - entry.misbehaved_at < m_rules.suspect_for;
    decay(entry.attempts, entry.counted_at, now, m_rules.burst, m_rules.per_second);
    // A held address must keep its entry, or give_back could not find it. At the default rates a
    // count of 16 falls below 1 after about 5.5 seconds.
    const bool idle = entry.held == 0 && entry.attempts < 1 && !suspect && !entry.proven_lately(now);
    at = idle ? m_entries.erase(at) : std::next(at);
  }
  for (auto at = m_prefixes.begin(); at != m_prefixes.end();) {
    PrefixEntry& prefix = at->second;
    decay(prefix.attempts, prefix.counted_at, now, m_rules.prefix_burst, m_rules.prefix_per_second);
    at = prefix.held == 0 && prefix.attempts < 1 ? m_prefixes.erase(at) : std::next(at);
  }
  // If 1,500 entries survive, the size trigger moves to 3,000; until then take() sweeps by elapsed
  // time.
  m_sweep_at = std::max(SWEEP_AT, 2 * m_entries.size());
  m_swept_at = now;
}

// Creates the entry if a sweep has dropped it, so the mark is not lost; the attempt count is left
// alone.
void AddressSlots::misbehaved(const PeerAddress& address, Clock::time_point now) {
  m_entries.try_emplace(address, Entry{.held = 0, .attempts = 0, .counted_at = now}).first->second.misbehaved_at = now;
}

bool AddressSlots::suspect(const PeerAddress& address, Clock::time_point now) const {
  const auto at = m_entries.find(address);
  if (at == m_entries.end() || at->second.proven_lately(now)) return false;
  const Entry& entry = at->second;
  return entry.misbehaved_at != Clock::time_point::min() && now - entry.misbehaved_at < m_rules.suspect_for;
}

double AddressSlots::attempts_at(const PeerAddress& address, Clock::time_point now) const {
  const auto at = m_entries.find(address);
  if (at == m_entries.end()) return 0;
  // Decays copies, so asking neither alters the stored count nor adds an attempt.
  double attempts = at->second.attempts;
  Clock::time_point counted_at = at->second.counted_at;
  decay(attempts, counted_at, now, m_rules.burst, m_rules.per_second);
  return attempts;
}

bool AddressSlots::in_good_standing(const PeerAddress& address, Clock::time_point now) const {
  if (proven_lately(address, now)) return true;
  return !suspect(address, now) && attempts_at(address, now) < m_rules.standing_burst;
}

// Looser than good standing: with the defaults an address at 10 attempts may wait for a place, but
// others do not make way for it.
bool AddressSlots::may_wait(const PeerAddress& address, Clock::time_point now) const {
  if (proven_lately(address, now)) return true;
  return !suspect(address, now) && attempts_at(address, now) < m_rules.burst;
}

bool AddressSlots::can_hold(const PeerAddress& address) const {
  return held(address) < m_rules.per_address && prefix_held(address) < m_rules.per_prefix;
}

SlotVerdict AddressSlots::take(const PeerAddress& address, std::size_t open, Clock::time_point now) {
  const bool sweep_due = m_entries.size() >= m_sweep_at || (m_entries.size() >= SWEEP_AT && now - m_swept_at >= SWEEP_EVERY);
  // Sweeps before a reference into the map is taken, since the sweep may erase this very address.
  if (sweep_due) forget_idle(now);
  const bool suspected = suspect(address, now);
  Entry& entry = m_entries.try_emplace(address, Entry{.held = 0, .attempts = 0, .counted_at = now}).first->second;
  decay(entry.attempts, entry.counted_at, now, m_rules.burst, m_rules.per_second);
  // Compared before this attempt is added, so 16 simultaneous attempts from rest pass and the 17th
  // is over.
  const bool over_rate = entry.attempts >= m_rules.burst;
  entry.attempts += 1;
  // A /64's own rate; an IPv4 address's is its own above.
  const PeerKey key = PeerKey::of(address);
  bool prefix_over_rate = false;
  if (key.prefix_len == 64) {
    PrefixEntry& prefix = m_prefixes.try_emplace(key, PrefixEntry{.held = 0, .attempts = 0, .counted_at = now}).first->second;
    decay(prefix.attempts, prefix.counted_at, now, m_rules.prefix_burst, m_rules.prefix_per_second);
    prefix_over_rate = prefix.attempts >= m_rules.prefix_burst;
    prefix.attempts += 1;
  }
  if (entry.held >= m_rules.per_address) return SlotVerdict::AddressFull;
  // A paired phone's address has proven itself: its pace is its own.
  if (over_rate && open >= m_rules.crowded_at && !proven_lately(address, now)) return SlotVerdict::OverRate;
  if (prefix_over_rate && suspected) return SlotVerdict::OverRate;
  // The attempt is already counted here, so the caller goes on with hold() and not a second
  // take().
  if (prefix_held(address) >= m_rules.per_prefix) return SlotVerdict::PrefixFull;
  hold(address);
  return SlotVerdict::Taken;
}

// Checks no limit itself, and raises both counts together so that give_back can lower them as a
// pair.
void AddressSlots::hold(const PeerAddress& address) {
  ++m_entries.try_emplace(address).first->second.held;
  ++m_prefixes[PeerKey::of(address)].held;
}

void AddressSlots::give_back(const PeerAddress& address) {
  const auto at = m_entries.find(address);
  // The counts are unsigned, so a surplus call returns here before it can wrap them or take a slot
  // from the prefix.
  if (at == m_entries.end() || at->second.held == 0) return;
  --at->second.held;
  const auto prefix = m_prefixes.find(PeerKey::of(address));
  if (prefix == m_prefixes.end() || prefix->second.held == 0) return;
  // A /64 keeps its entry for its rate; the sweep drops it once idle.
  if (--prefix->second.held == 0 && PeerKey::of(address).prefix_len != 64) m_prefixes.erase(prefix);
}

// An address without an entry is not recorded; one that still holds a connection has its entry, as
// sweeps spare it.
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
  return at == m_prefixes.end() ? 0 : at->second.held;
}

}  // namespace tavik::sync
