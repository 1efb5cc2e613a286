/*
 * Shares out a fixed number of places among pairing bodies and measures how fast each arrives. A
 * body enters through `take`, which gives it a free place, hands it the place of one that fell
 * behind, or leaves it waiting in arrival order; `done` removes it and passes a freed place on.
 * m_held must equal the number of placed bodies in m_bodies, so the flag and the count change
 * together.
 */
#include "pairing_reads.h"

#include <algorithm>

namespace tavik::sync {

// The index of the window `now` falls in: with 2 s windows, 1.9 s after the start gives 0 and 5 s
// gives 2. The early return also keeps a zero window from being divided by.
std::uint64_t BodyPace::window_of(Clock::time_point now) const {
  if (now <= m_start || m_window <= Clock::duration::zero()) return 0;
  return static_cast<std::uint64_t>((now - m_start) / m_window);
}

void BodyPace::arrived(std::uint64_t bytes, Clock::time_point now) {
  const std::uint64_t index = window_of(now);
  if (index > m_index) {
    // The finished window counts as the previous one only when it is directly before this one;
    // after a longer gap the last whole window was empty.
    m_previous = index == m_index + 1 ? m_current : 0;
    m_current = 0;
    m_index = index;
  }
  m_current += bytes;
}

bool BodyPace::keeps_pace(std::uint64_t least, Clock::time_point now) const {
  const std::uint64_t index = window_of(now);
  if (index == 0) return true;
  // The last whole window, and the one under way.
  std::uint64_t seen = 0;
  // m_index moves only when bytes arrive, so it lags for a silent body. One window behind,
  // m_current is the last whole window; further behind, nothing counts.
  if (index == m_index) {
    seen = m_previous + m_current;
  } else if (index == m_index + 1) {
    seen = m_current;
  }
  return seen >= least;
}

std::uint64_t PairingReads::least_per_window() const {
  const auto window_ms =
      static_cast<std::uint64_t>(std::max<std::chrono::milliseconds::rep>(m_rules.window.count(), 0));
  // With the default rules, 1,024 bytes/s over 2,000 ms gives 2,048 bytes.
  return m_rules.least_bytes_per_second * window_ms / 1000;
}

std::size_t PairingReads::held_from(const PeerAddress& address) const {
  return static_cast<std::size_t>(std::count_if(
      m_bodies.begin(), m_bodies.end(), [&](const auto& body) { return body->placed && body->address == address; }));
}

std::shared_ptr<PairingBody> PairingReads::behind_for(const PairingBody& body, Clock::time_point now) const {
  // Its address's share full: only a body of the same address may give up
  // its place for it, which frees a place of the whole budget too.
  const bool own_address_only = held_from(body.address) >= m_rules.per_address;
  const std::uint64_t least = least_per_window();
  for (const auto& held : m_bodies) {
    if (!held->placed || (own_address_only && !(held->address == body.address))) continue;
    if (!held->pace.keeps_pace(least, now)) return held;
  }
  return nullptr;
}

void PairingReads::place(PairingBody& body) {
  body.placed = true;
  ++m_held;
}

bool PairingReads::take(const std::shared_ptr<PairingBody>& body, Clock::time_point now) {
  // Never listed, so it cannot be promoted later, and `done` does nothing for it.
  if (body->length > m_rules.room) return false;
  m_bodies.push_back(body);
  if (m_held < m_rules.at_once && held_from(body->address) < m_rules.per_address) {
    place(*body);
    return true;
  }
  if (const auto behind = behind_for(*body, now)) {
    behind->placed = false;
    --m_held;
    place(*body);
    // It goes on arriving, as a body that waits for a place.
    if (behind->moved) behind->moved(false);
    return true;
  }
  return false;
}

void PairingReads::done(const std::shared_ptr<PairingBody>& body, Clock::time_point now) {
  const auto at = std::find(m_bodies.begin(), m_bodies.end(), body);
  if (at == m_bodies.end()) return;
  // A body that was only waiting frees nothing, so nobody is promoted for it.
  const bool freed = (*at)->placed;
  if (freed) --m_held;
  (*at)->placed = false;
  m_bodies.erase(at);
  if (freed) promote_waiting(now);
}

void PairingReads::promote_waiting(Clock::time_point now) {
  // A body that keeps pace first, then the one that waited longest.
  const std::uint64_t least = least_per_window();
  std::shared_ptr<PairingBody> chosen;
  for (const auto& waiting : m_bodies) {
    if (waiting->placed || held_from(waiting->address) >= m_rules.per_address) continue;
    if (waiting->pace.keeps_pace(least, now)) {
      chosen = waiting;
      break;
    }
    // Remembers only the first slow body, the longest waiting, while the search goes on for one
    // that keeps pace.
    if (!chosen) chosen = waiting;
  }
  if (!chosen || m_held >= m_rules.at_once) return;
  place(*chosen);
  if (chosen->moved) chosen->moved(true);
}

}  // namespace tavik::sync
