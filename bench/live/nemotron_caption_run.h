#pragma once
// One recording's live captions through the streaming recogniser, as the
// caption-delay benchmark drives them: both tracks fed in real time (20 ms
// frames, as capture delivers them), each through its track's realtime
// task, its own recogniser session and its consumer to the page's channel,
// with one shared echo pool and each track's levels, as in a recording.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "caption_timing.h"
#include "tavik/providers_local/nemotron_live_timing.h"

namespace tavik::bench_live {

using providers_local::NemotronFinalOrigin;
using providers_local::NemotronTurnTiming;

// One caption as it reached the page's channel.
struct NemotronCaption {
  int track = 0;  // 0 mic, 1 system
  CaptionKind kind = CaptionKind::Final;
  std::uint32_t start_ms = 0;  // stream time of its first word
  std::uint32_t end_ms = 0;    // stream time of its last word's end
  Clock::time_point arrived;
  // A final's: what completed its utterance, as its session noted.
  std::optional<NemotronFinalOrigin> origin;
};

// One decode turn of a track's session.
struct NemotronTurn {
  int track = 0;
  NemotronTurnTiming timing;
};

struct NemotronCaptionRun {
  std::vector<NemotronCaption> captions;
  std::vector<NemotronTurn> turns;
  Clock::time_point start;  // the first frame was fed
};

// Feeds `mic` and `system` (16 kHz, ±1.0, of one length) through the live
// pipeline's realtime tasks with the recogniser in `model`, and returns
// what reached the page and each decode turn's timing.
NemotronCaptionRun record_two_tracks_nemotron(const std::filesystem::path& model, const std::vector<float>& mic,
                                              const std::vector<float>& system);

// "pause", "long utterance", "idle", "decode failure" or "end of stream".
std::string nemotron_origin_name(NemotronFinalOrigin origin);

}  // namespace tavik::bench_live
