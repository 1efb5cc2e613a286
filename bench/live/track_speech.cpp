/*
 * Searches a track's audio for samples that reach the speech gate, over the stretch since its
 * previous decode or around a caption's time.
 */
#include "track_speech.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "streaming/live_decode_step.h"

namespace tavik::bench_live {

namespace {

bool speech_between(const std::vector<float>& audio, std::int64_t from_ms, std::int64_t to_ms) {
  // Negative times become 0 before the unsigned cast, which would wrap them to huge positions;
  // times past the end stop at the audio's size.
  const auto from = std::min(audio.size(), static_cast<std::size_t>(std::max<std::int64_t>(from_ms, 0)) * 16);
  const auto to = std::min(audio.size(), static_cast<std::size_t>(std::max<std::int64_t>(to_ms, 0)) * 16);
  return std::any_of(audio.begin() + static_cast<std::ptrdiff_t>(from), audio.begin() + static_cast<std::ptrdiff_t>(to),
                     [](float s) { return std::fabs(s) >= providers_local::streaming::SPEECH_GATE; });
}

}  // namespace

IdleDecodes idle_decodes(const std::vector<TrackDecode>& decodes, const std::vector<float>& mic,
                         const std::vector<float>& system) {
  IdleDecodes out;
  struct Previous {
    std::int64_t window_end_ms = 0;
    bool interim = false;
  };
  // Kept per track, so the other track's decodes in between do not shorten the stretch searched.
  std::optional<Previous> previous[2];
  for (const TrackDecode& decode : decodes) {
    const auto& t = decode.timing;
    const double ms = std::chrono::duration<double, std::milli>(t.decoded - t.locked).count();
    ++out.decodes;
    out.run_ms += ms;
    std::optional<Previous>& before = previous[decode.track == 0 ? 0 : 1];
    // After a window ending at 3000 ms, one ending at 3500 searches samples 48000 up to 56000.
    const std::int64_t from = before ? before->window_end_ms : 0;
    if (!speech_between(decode.track == 0 ? mic : system, from, t.window_end_ms)) {
      ++out.idle;
      out.idle_ms += ms;
      if (before && before->interim) ++out.settling;
    }
    // Idle decodes move this mark too, so the next search covers newer audio only.
    before = Previous{t.window_end_ms, t.interim};
  }
  return out;
}

bool over_speech(const ArrivedCaption& caption, const std::vector<float>& mic, const std::vector<float>& system) {
  // A caption counts as over speech when its time, widened by half a second
  // on each side (espeak-ng's lead-in and the model's word times), holds some.
  constexpr std::int64_t OPEN_WORD_MARGIN_MS = 500;
  // A caption from 200 to 900 ms is searched from -300, clamped to 0, up to 1400.
  return speech_between(caption.track == 0 ? mic : system, std::int64_t{caption.start_ms} - OPEN_WORD_MARGIN_MS,
                        std::int64_t{caption.end_ms} + OPEN_WORD_MARGIN_MS);
}

}  // namespace tavik::bench_live
