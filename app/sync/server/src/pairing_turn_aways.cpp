/*
 * Counts connections turned away in runs made of periods. `note` opens a run and gathers the
 * current period; `summarise`, called once a period, logs it and starts the next, or ends the run
 * when nothing was counted. The figures for other threads are a separate copy behind a mutex,
 * since the remaining fields belong to the network thread.
 */
#include "pairing_turn_aways.h"

#include <algorithm>
#include <string>

#include "log_targets.h"
#include "tavik/base/log.h"
#include "tavik/foundation/episode_table.h"

namespace tavik::sync {

void PairingTurnAways::note(const PeerAddress& peer, Clock::time_point now) {
  const PeerKey key = PeerKey::of(peer);
  const bool begins = !m_in_run;
  if (begins) {
    m_in_run = true;
    TAVIK_LOG_WARN(log_target::SERVER,
                   "sync: while the pairing window is open, connections are being turned away, the first from {}; a "
                   "device being paired may need to try again",
                   key.text());
  }
  // A period is timed from its first refusal, so the seconds logged leave out the quiet before it.
  if (m_count == 0) m_since = now;
  ++m_count;
  if (std::ranges::find(m_addresses, peer) == m_addresses.end()) {
    // At the cap a new address only sets m_more, which bounds both the memory and this linear
    // search during a flood.
    if (m_addresses.size() < TOLD_APART) {
      m_addresses.push_back(peer);
      if (std::ranges::find(m_keys, key) == m_keys.end()) m_keys.push_back(key);
    } else {
      m_more = true;
    }
  }
  // The last period's, until this one counts more.
  const TurnedAway so_far{.connections = std::max(m_count, m_last.connections),
                          .addresses = std::max<std::uint64_t>(m_addresses.size(), m_last.addresses)};
  // Each figure takes the larger value on its own: after a period of 40 connections from 5
  // addresses, the 3rd of the next still shows 40 and 5, the 41st shows 41 and 5.
  show(so_far);
  // Called after `show`, so a listener that asks `shown` at once gets the new figures.
  if (begins && m_changed) m_changed();
}

void PairingTurnAways::summarise(Clock::time_point now) {
  if (!m_in_run) return;
  if (m_count == 0) {
    m_in_run = false;
    m_last = {};
    show(std::nullopt);
    if (m_changed) m_changed();
    return;
  }
  std::string from;
  for (std::size_t i = 0; i < m_keys.size() && i < NAMED; ++i) from += (i == 0 ? "" : ", ") + m_keys[i].text();
  // With 11 keys, 8 are named and "3 more" follows. These are /64s for IPv6, so fewer names than
  // counted addresses is normal.
  const std::size_t others = m_keys.size() > NAMED ? m_keys.size() - NAMED : 0;
  if (others > 0) from += " and " + std::string(m_more ? "at least " : "") + std::to_string(others) + " more";
  const std::string addresses = (m_more ? "at least " : "") + std::to_string(m_addresses.size()) +
                                (m_addresses.size() == 1 ? " address" : " addresses");
  TAVIK_LOG_WARN(log_target::SERVER,
                 "sync: while the pairing window is open, {} connections were turned away in {} s, from {}: {}",
                 m_count, foundation::summary_seconds(now - m_since), addresses, from);
  m_last = TurnedAway{.connections = m_count, .addresses = m_addresses.size()};
  show(m_last);
  m_count = 0;
  m_addresses.clear();
  m_keys.clear();
  m_more = false;
}

std::optional<TurnedAway> PairingTurnAways::shown() const {
  std::lock_guard lock(m_shown_mutex);
  return m_shown;
}

void PairingTurnAways::show(std::optional<TurnedAway> what) {
  std::lock_guard lock(m_shown_mutex);
  m_shown = what;
}

}  // namespace tavik::sync
