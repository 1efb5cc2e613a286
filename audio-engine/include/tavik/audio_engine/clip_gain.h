#pragma once
// The decision rule of the live microphone auto-gain: it watches the
// microphone's 16 kHz samples for clipping, turns the endpoint volume down
// by 20 % at most every 3 s (never below 0.2) while more than 1 % of a
// 1.5 s window clips, and back up by 12 % at most every 30 s (never above
// max_gain) after 30 clip-free seconds. It only decides; the caller applies
// a changed gain and keeps one state per recording microphone.
//
// Thread contract: a state belongs to one thread at a time.

#include <cstdint>
#include <optional>
#include <span>

namespace tavik::audio_engine {

struct ClipGainState {
  bool window_open = false;
  std::uint64_t window_start_ms = 0;
  std::optional<std::uint64_t> last_change_ms;
  bool clean = false;
  std::uint64_t clean_since_ms = 0;
  std::uint64_t window_clipped = 0;
  std::uint64_t window_samples = 0;
  // Endpoint master volume scalar, 0.0 … 1.0; set by the caller at start.
  float gain = 1.0f;
  // Ceiling for raising the gain; set by the caller.
  float max_gain = 1.0f;

  static ClipGainState starting_at(float gain, float max_gain) {
    ClipGainState state;
    state.gain = gain;
    state.max_gain = max_gain;
    return state;
  }
};

// Samples whose magnitude exceeds this count as clipped (−32768 counts as
// 32768).
inline constexpr std::int32_t CLIP_LEVEL = 32439;

// Feeds samples seen at now_ms (a monotonic clock in milliseconds); true
// when this call changed state.gain.
bool clip_gain_step(ClipGainState& state, std::span<const std::int16_t> samples, std::uint64_t now_ms);

}  // namespace tavik::audio_engine
