#pragma once
// The values the live tasks of one recording share: the live audio frames
// a track's recognition gets, the recent levels of each track (read by the
// energy gate of its captions), the pool of the system track's recent
// finals (read by the microphone's echo filter), the live engines, and the
// track's clock.
//
// Thread contract: LevelHistory and EchoPool take their own lock for each
// short update or copy; the rest are plain values.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "tavik/live_pipeline/live_channel.h"

namespace tavik::providers_local {
class LiveAsrEngine;
}

namespace tavik::live_pipeline {

// One block of live audio for a track's recognition: 16-bit mono samples
// and the gain the recognition applies first (1.0: unchanged).
struct LiveFrame {
  std::vector<std::int16_t> samples;
  float gain = 1.0F;
};
using LiveFrameSender = ChannelSender<LiveFrame>;
using LiveFrameReceiver = ChannelReceiver<LiveFrame>;

// The length of one level entry.
inline constexpr std::uint64_t LEVEL_FRAME_MS = 100;
// Entries a history keeps (three minutes); older ones leave first.
inline constexpr std::size_t LEVEL_HISTORY_LIMIT = 1800;

struct LevelEntry {
  std::uint64_t at_ms = 0;  // on the track's caption clock
  float level = 0;          // peak amplitude, 0 … 1
};

// A track's recent levels, oldest first, one per 100 ms of its audio.
class LevelHistory {
 public:
  // Adds a level to the 100 ms entry of at_ms (the larger one stays).
  void record_level(std::uint64_t at_ms, float level);
  // True (not speech) when the history reaches back to start_ms and fewer
  // than 3 of the 100 ms entries overlapping [start_ms, end_ms] reach
  // 0.0125; false for an empty history or one that begins after start_ms.
  bool is_energy_gated(std::uint64_t start_ms, std::uint64_t end_ms) const;
  // The same measure against the track's own speech level: true (silent)
  // when fewer than 3 of the entries overlapping [start_ms, end_ms] come
  // within 20 dB of it (the 95th percentile of the history's entries above
  // -80 dBFS; never a level above 0.0125 nor below -80 dBFS); false for an
  // empty history or one that begins after start_ms. A track played
  // quietly (an application turned down in the mixer) sounds at its own
  // level.
  bool is_quiet_for_its_speech(std::uint64_t start_ms, std::uint64_t end_ms) const;
  std::size_t size() const;
  std::vector<LevelEntry> snapshot() const;

 private:
  mutable std::mutex m_mutex;
  std::deque<LevelEntry> m_entries;
};

// The system track's recent finals (start on the session timeline, text as
// received), oldest first.
struct EchoEntry {
  std::uint32_t start_ms = 0;
  std::string text;
};

// How far around a microphone final the system track's sound still counts
// as what the microphone may have heard of it: the two tracks' alignment
// and the recognisers' word times are that far off at most.
inline constexpr std::uint32_t ECHO_SOUND_MARGIN_MS = 1000;

class EchoPool {
 public:
  // `system_levels`: the system track's levels, when known.
  explicit EchoPool(std::shared_ptr<const LevelHistory> system_levels = nullptr)
      : m_system_levels(std::move(system_levels)) {}

  // Appends and drops the entries that started more than 40000 ms before
  // the new one.
  void add(std::uint32_t start_ms, std::string text);
  std::vector<EchoEntry> snapshot() const;
  // True when the system track's levels show no sound within
  // ECHO_SOUND_MARGIN_MS of [start_ms, end_ms], measured against its own
  // speech level: no echo of it can be in microphone audio of that span.
  // The system track is the output's monitor after each application's own
  // volume, so its level says nothing of how loud the speakers play it.
  // False when the levels are unknown or do not reach back that far.
  bool system_silent_around(std::uint32_t start_ms, std::uint32_t end_ms) const;

 private:
  std::shared_ptr<const LevelHistory> m_system_levels;
  mutable std::mutex m_mutex;
  std::deque<EchoEntry> m_entries;
};

// The live engines of a recording: the primary and the ones to try after
// it, in order.
struct LiveEngines {
  std::shared_ptr<const providers_local::LiveAsrEngine> primary;
  std::vector<std::shared_ptr<const providers_local::LiveAsrEngine>> fallbacks;
};

// The monotonic clock of the live tasks; steady_clock unless a test steps
// its own.
using LiveClockFn = std::function<std::chrono::steady_clock::time_point()>;
std::chrono::steady_clock::time_point live_now(const LiveClockFn& clock);

}  // namespace tavik::live_pipeline
