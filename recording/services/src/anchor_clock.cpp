#include "tavik/recorder_services/anchor_clock.h"

#include <algorithm>

namespace tavik::recorder_services {

std::vector<Anchor> advance_anchor_clock(AnchorClock& clock, std::uint64_t samples, std::uint32_t rate,
                                         std::uint32_t offset_ms, std::int64_t now_ms) {
  clock.samples_fed += samples;
  const std::uint64_t fed_ms = clock.samples_fed * 1000 / std::max<std::uint32_t>(rate, 1);
  const auto audio_ms = static_cast<std::uint32_t>(offset_ms + static_cast<std::uint32_t>(fed_ms));
  const std::int64_t gap = now_ms - static_cast<std::int64_t>(audio_ms);

  if (!clock.best) {
    clock.best = {audio_ms, now_ms};
    clock.emitted = true;
    clock.checkpoint_ms = audio_ms;
    return {Anchor{audio_ms, now_ms}};
  }

  std::vector<Anchor> out;
  const auto [best_audio, best_wall] = *clock.best;
  const std::int64_t best_gap = best_wall - static_cast<std::int64_t>(best_audio);
  if (gap > best_gap + ANCHOR_JUMP_MS) {
    if (!clock.emitted) out.push_back(Anchor{best_audio, best_wall});
    out.push_back(Anchor{audio_ms, now_ms});
    clock.best = {audio_ms, now_ms};
    clock.emitted = true;
    clock.checkpoint_ms = audio_ms;
    return out;
  }
  if (gap < best_gap) {
    clock.best = {audio_ms, now_ms};
    clock.emitted = false;
  }
  const std::uint32_t into_window = audio_ms >= clock.checkpoint_ms ? audio_ms - clock.checkpoint_ms : 0;
  if (into_window >= ANCHOR_WINDOW_MS) {
    if (!clock.emitted) out.push_back(Anchor{clock.best->first, clock.best->second});
    clock.best = {audio_ms, now_ms};
    clock.emitted = false;
    clock.checkpoint_ms = audio_ms;
  }
  return out;
}

}  // namespace tavik::recorder_services
