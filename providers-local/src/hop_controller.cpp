/*
 * Picks one hop in ms from a rising ladder for all registered slots, by weighing what their
 * decodes cost against the hop's length. Each report() smooths the cost of its slot, sums the
 * recent costs, updates the timers for high and low load, and then may move the rung. A longer hop
 * lowers the load, so high costs move the rung up at once, while a step down needs a long stretch
 * of low load. recent_cost and load_locked expect their caller to hold m_mutex.
 */
#include "tavik/providers_local/hop_controller.h"

#include <algorithm>
#include <limits>

namespace tavik::providers_local {

namespace {

constexpr double LOW_LOAD = 0.5;
constexpr double FULL_LOAD = 1.0;
constexpr double STEP_UP_TARGET = HOP_STEP_UP_LOAD;
constexpr double COST_WEIGHT = 0.3;
constexpr std::uint64_t CHANGE_PAUSE_MS = 4000;
constexpr std::uint64_t BEHIND_AFTER_MS = 4000;
constexpr std::uint64_t STEP_DOWN_AFTER_MS = 30000;
constexpr std::uint64_t MIN_COST_WINDOW_MS = 5000;

// Gives 0 when `now` lies before `then`, where the unsigned subtraction would wrap round to a huge
// age.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// A non-empty ladder keeps `size() - 1` from wrapping, steps of at least 1 keep the division for
// the load defined, and the strict rise lets a higher rung mean a lower load.
bool valid_ladder(const std::vector<std::int64_t>& ladder) {
  if (ladder.empty()) return false;
  for (std::size_t i = 0; i < ladder.size(); ++i) {
    if (ladder[i] < 1) return false;
    if (i > 0 && ladder[i] <= ladder[i - 1]) return false;
  }
  return true;
}

}  // namespace

HopController::HopController(const std::vector<std::int64_t>& ladder)
    : m_ladder(valid_ladder(ladder)
                   ? ladder
                   : std::vector<std::int64_t>(DEFAULT_HOP_LADDER_MS.begin(), DEFAULT_HOP_LADDER_MS.end())) {}

std::size_t HopController::register_slot() {
  std::lock_guard lock(m_mutex);
  m_slots.push_back(Slot{});
  return m_slots.size() - 1;
}

std::int64_t HopController::step() const {
  std::lock_guard lock(m_mutex);
  return m_ladder[m_rung];
}

std::vector<std::int64_t> HopController::ladder() const {
  std::lock_guard lock(m_mutex);
  return m_ladder;
}

double HopController::recent_cost(std::uint64_t now_ms) const {
  // Sessions that stopped reporting drop out once their last report is
  // older than the window.
  const auto hop = static_cast<std::uint64_t>(m_ladder[m_rung]);
  const std::uint64_t tripled =
      hop > std::numeric_limits<std::uint64_t>::max() / 3 ? std::numeric_limits<std::uint64_t>::max() : 3 * hop;
  // At a hop of 1000 ms the window is 5000 ms, at 2000 ms it is 6000 ms, so a slot that reports
  // once per long hop still counts.
  const std::uint64_t window = std::max(MIN_COST_WINDOW_MS, tripled);
  double total = 0.0;
  for (const Slot& slot : m_slots) {
    if (slot.set && since(now_ms, slot.last_report_ms) <= window) total += slot.cost_ema;
  }
  return total;
}

double HopController::load_locked(std::uint64_t now_ms) const {
  return recent_cost(now_ms) / static_cast<double>(m_ladder[m_rung]);
}

double HopController::load(std::uint64_t now_ms) const {
  std::lock_guard lock(m_mutex);
  return load_locked(now_ms);
}

bool HopController::falling_behind(std::uint64_t now_ms) const {
  std::lock_guard lock(m_mutex);
  return m_overloaded_since && since(now_ms, *m_overloaded_since) >= BEHIND_AFTER_MS;
}

std::int64_t HopController::report(std::size_t slot, std::uint64_t cost_ms, std::uint64_t now_ms) {
  std::lock_guard lock(m_mutex);
  const std::int64_t prev_hop = m_ladder[m_rung];
  const double cost = static_cast<double>(cost_ms);
  // An unknown slot changes no stored cost, but the report goes on and can still move the rung.
  if (slot < m_slots.size()) {
    Slot& s = m_slots[slot];
    // The first cost is taken whole; later ones are blended in, so 100 followed by 200 gives 0.3 *
    // 200 + 0.7 * 100 = 130.
    s.cost_ema = s.set ? COST_WEIGHT * cost + (1.0 - COST_WEIGHT) * s.cost_ema : cost;
    s.last_report_ms = now_ms;
    s.set = true;
  }

  const double total = recent_cost(now_ms);
  const double load = total / static_cast<double>(m_ladder[m_rung]);
  const std::size_t top = m_ladder.size() - 1;

  bool low = false;
  // Overload is timed only on the top rung, where no longer hop is left to relieve it.
  if (m_rung == top && load >= FULL_LOAD) {
    m_underloaded_since.reset();
    if (!m_overloaded_since) m_overloaded_since = now_ms;
  } else {
    m_overloaded_since.reset();
    if (load < LOW_LOAD) {
      low = true;
      if (!m_underloaded_since) m_underloaded_since = now_ms;
    } else {
      m_underloaded_since.reset();
    }
  }

  const auto step_down = [&] {
    if (m_rung > 0 && load < LOW_LOAD && low && m_underloaded_since &&
        since(now_ms, *m_underloaded_since) >= STEP_DOWN_AFTER_MS) {
      --m_rung;
      m_last_change_ms = now_ms;
      m_underloaded_since = now_ms;  // the next step down needs another stretch of low load
    }
  };
  const auto step_up = [&] {
    const std::size_t limit = std::min(top, m_rung + 2);
    std::optional<std::size_t> chosen;
    // From rung 0 with a top of 3 the limit is 2: rung 1 is taken if it brings the load down to
    // the target, otherwise rung 2 is taken untested. Just below the top the loop has no
    // candidate, and the top is taken.
    for (std::size_t c = m_rung + 1; c < limit; ++c) {
      if (total / static_cast<double>(m_ladder[c]) <= STEP_UP_TARGET) {
        chosen = c;
        break;
      }
    }
    m_rung = chosen.value_or(std::max(m_rung + 1, limit));
    m_last_change_ms = now_ms;
    m_underloaded_since.reset();
  };
  const auto high_cost = [&] {
    if (m_rung == top) {
      step_down();
    } else {
      step_up();
    }
  };

  if (cost < static_cast<double>(prev_hop)) {
    // The pause holds back only decodes cheaper than the hop; one that costs a whole hop or more
    // goes straight to high_cost().
    if (since(now_ms, m_last_change_ms) < CHANGE_PAUSE_MS) {
      // A cheap decode right after a change leaves the hop alone.
    } else if (load <= STEP_UP_TARGET) {
      step_down();
    } else {
      high_cost();
    }
  } else {
    high_cost();
  }
  return m_ladder[m_rung];
}

}  // namespace tavik::providers_local
