/*
 * Adjusts a gain from the share of clipped samples, judged over windows of at least 1500 ms. Each
 * call adds its samples to the window; the call that closes it may lower the gain at once or raise
 * it after a long clean stretch. The return value is true only when the gain changed.
 */
#include "tavik/audio_engine/clip_gain.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tavik::audio_engine {
namespace {

constexpr std::uint64_t WINDOW_MS = 1500;
constexpr std::uint64_t LOWER_SPACING_MS = 3000;
constexpr std::uint64_t RAISE_AFTER_CLEAN_MS = 30000;
constexpr float CLIP_RATIO_LIMIT = 0.01f;
constexpr float MIN_GAIN = 0.2f;
constexpr float LOWER_FACTOR = 0.8f;
constexpr float RAISE_FACTOR = 1.12f;

// Yields 0 if the clock reads earlier than the stored time, where unsigned subtraction would wrap
// to a huge age.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

}  // namespace

bool clip_gain_step(ClipGainState& state, std::span<const std::int16_t> samples, std::uint64_t now_ms) {
  std::uint64_t clipped = 0;
  for (const std::int16_t s : samples) {
    if (std::abs(static_cast<std::int32_t>(s)) > CLIP_LEVEL) ++clipped;
  }
  state.window_clipped += clipped;
  state.window_samples += samples.size();

  if (!state.window_open) {
    state.window_open = true;
    state.window_start_ms = now_ms;
    return false;
  }
  // A window without samples stays open, which also keeps the division below from dividing by
  // zero.
  if (state.window_samples == 0 || since(now_ms, state.window_start_ms) < WINDOW_MS) return false;

  const float ratio = static_cast<float>(state.window_clipped) / static_cast<float>(state.window_samples);
  state.window_clipped = 0;
  state.window_samples = 0;
  state.window_start_ms = now_ms;

  const bool may_lower = !(state.last_change_ms && since(now_ms, *state.last_change_ms) < LOWER_SPACING_MS);

  // With 24000 samples in the window, 240 clipped ones still pass as clean and 241 do not.
  if (ratio > CLIP_RATIO_LIMIT) {
    state.clean = false;
    if (may_lower && state.gain > MIN_GAIN) {
      // From 1.0 the steps go 0.8, 0.64, 0.512; from 0.22 the product 0.176 is held at 0.2.
      const float lowered = std::max(LOWER_FACTOR * state.gain, MIN_GAIN);
      if (state.gain > lowered) {
        state.gain = lowered;
        state.last_change_ms = now_ms;
        return true;
      }
    }
    return false;
  }

  if (state.clean && since(now_ms, state.clean_since_ms) >= RAISE_AFTER_CLEAN_MS && state.gain < state.max_gain) {
    const float product = RAISE_FACTOR * state.gain;
    const float raised = std::isnan(product) ? state.max_gain : std::min(product, state.max_gain);
    if (raised > state.gain) {
      state.gain = raised;
      state.last_change_ms = now_ms;
      // Restarting the clean period makes every further raise wait another 30 seconds.
      state.clean_since_ms = now_ms;
      return true;
    }
  }
  if (!state.clean) {
    state.clean = true;
    state.clean_since_ms = now_ms;
  }
  return false;
}

}  // namespace tavik::audio_engine
