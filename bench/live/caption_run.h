#pragma once
// One recording's live captions, as the caption-delay benchmark drives
// them: both tracks fed in real time (20 ms frames, as capture delivers
// them), each through its track's realtime task and consumer to the page's
// channel, with one live Whisper engine shared by both tracks (one model,
// decode lock and hop controller, as in a recording).

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "caption_timing.h"

namespace tavik::bench_live {

struct CaptionRun {
  std::vector<ArrivedCaption> captions;  // finals carry the origin their session noted
  std::vector<TrackDecode> decodes;
  Clock::time_point start;  // the first frame was fed
  std::string error;        // the model did not load
};

// Feeds `mic` and `system` (16 kHz, ±1.0, of one length) through the live
// pipeline with the model at `model` decoded on `threads` threads, and
// returns what reached the page and how each decode spent its time.
CaptionRun record_two_tracks(const std::filesystem::path& model, int threads, const std::vector<float>& mic,
                             const std::vector<float>& system);

}  // namespace tavik::bench_live
