#pragma once
// Process-wide figures of live recognition, overwritten by the live
// sessions as they go (the last writer wins when two tracks run), reset by
// recording control when a recording starts and printed by the perf
// sampler. Independent atomics: no lock, any thread.

#include <atomic>
#include <cstdint>

namespace tavik::providers_local {

struct LiveAsrStats {
  std::atomic<std::uint64_t> decode_ms{0};
  std::atomic<std::uint64_t> wait_ms{0};
  std::atomic<std::uint64_t> window_ms{0};
  std::atomic<std::uint64_t> decodes{0};  // a counter
  std::atomic<std::uint64_t> backlog_ms{0};
  std::atomic<std::uint64_t> backlog_max_ms{0};  // the largest backlog since the reset
  std::atomic<std::uint64_t> hop_ms{0};
  std::atomic<std::uint64_t> rho{0};             // load × 100, saturating; negative loads give 0
  std::atomic<std::uint64_t> falling_behind{0};  // 0 or 1

  // Sets every value to 0.
  void reset();
  // Raises backlog_max_ms to `value` when it is larger.
  void raise_backlog_max(std::uint64_t value);
  // Stores load × 100 as rho.
  void set_load(double load);
};

// The one record of the process.
LiveAsrStats& live_asr_stats();

}  // namespace tavik::providers_local
