/*
 * Keeps the live recognition figures in one process-wide set of atomics; each is atomic only by
 * itself, so a reader may see old and new values side by side.
 */
#include "tavik/providers_local/live_asr_stats.h"

#include <cmath>
#include <limits>

namespace tavik::providers_local {

void LiveAsrStats::reset() {
  for (auto* value :
       {&decode_ms, &wait_ms, &window_ms, &decodes, &backlog_ms, &backlog_max_ms, &hop_ms, &rho, &falling_behind}) {
    value->store(0, std::memory_order_relaxed);
  }
}

void LiveAsrStats::raise_backlog_max(std::uint64_t value) {
  std::uint64_t current = backlog_max_ms.load(std::memory_order_relaxed);
  // A failed exchange reloads `current`, so the loop also ends once another thread has stored a
  // higher value.
  while (value > current && !backlog_max_ms.compare_exchange_weak(current, value, std::memory_order_relaxed)) {
  }
}

void LiveAsrStats::set_load(double load) {
  const double scaled = load * 100.0;
  std::uint64_t value = 0;
  // Converting NaN or an out-of-range double to an integer is undefined, hence the guards; a load
  // of 0.756 is stored as 75.
  if (std::isnan(scaled) || scaled <= 0.0) {
    value = 0;
  } else if (scaled >= static_cast<double>(std::numeric_limits<std::uint64_t>::max())) {
    value = std::numeric_limits<std::uint64_t>::max();
  } else {
    value = static_cast<std::uint64_t>(scaled);
  }
  rho.store(value, std::memory_order_relaxed);
}

LiveAsrStats& live_asr_stats() {
  static LiveAsrStats stats;
  return stats;
}

}  // namespace tavik::providers_local
