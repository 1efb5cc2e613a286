#pragma once
// Both tracks of one recording fed to live recognition in real time
// (20 ms frames, as capture delivers them), each through its track's
// realtime task and consumer to the page's channel, with one live engine
// for both: what reached the page's channel, and when.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "caption_timing.h"

namespace tavik::providers_local {
class LiveAsrEngine;
}

namespace tavik::bench_live {

// One caption as it reached the page's channel.
struct PageCaption {
  int track = 0;  // 0 mic, 1 system
  CaptionKind kind = CaptionKind::Final;
  std::uint32_t start_ms = 0;  // stream time of its first word
  std::uint32_t end_ms = 0;    // stream time of its last word
  Clock::time_point arrived;
};

struct FedTracks {
  std::vector<PageCaption> captions;
  Clock::time_point start;  // the first frame was fed
};

// Feeds `mic` and `system` (16 kHz, ±1.0) until the shorter one ends,
// then waits for both tracks' tasks to finish.
FedTracks feed_two_tracks(const std::shared_ptr<const providers_local::LiveAsrEngine>& engine,
                          const std::vector<float>& mic, const std::vector<float>& system);

// What a session noted of one Final it sent.
template <class Origin>
struct TrackNote {
  int track = 0;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  Origin origin{};
};

// Gives each final the origin its session noted for a segment of the same
// track and times; each note serves one final.
template <class Caption, class Origin>
void attach_origins(std::vector<Caption>& captions, std::vector<TrackNote<Origin>> notes) {
  for (Caption& caption : captions) {
    if (caption.kind != CaptionKind::Final) continue;
    const auto match = std::find_if(notes.begin(), notes.end(), [&](const TrackNote<Origin>& n) {
      return n.track == caption.track && n.start_ms == caption.start_ms && n.end_ms == caption.end_ms;
    });
    if (match == notes.end()) continue;
    caption.origin = match->origin;
    notes.erase(match);
  }
}

// Feeds both tracks, keeps every caption as it reached the page and gives
// each final the origin its session noted; the sessions' observers fill
// `notes` under `observed`.
template <class Run, class Origin>
void feed_and_attach_origins(Run& run, const std::shared_ptr<const providers_local::LiveAsrEngine>& engine,
                             const std::vector<float>& mic, const std::vector<float>& system, std::mutex& observed,
                             std::vector<TrackNote<Origin>>& notes) {
  const FedTracks fed = feed_two_tracks(engine, mic, system);
  run.start = fed.start;
  for (const PageCaption& caption : fed.captions) {
    run.captions.push_back(
        {caption.track, caption.kind, caption.start_ms, caption.end_ms, caption.arrived, std::nullopt});
  }
  std::lock_guard lock(observed);
  attach_origins(run.captions, std::move(notes));
}

}  // namespace tavik::bench_live
