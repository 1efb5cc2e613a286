/*
 * Runs one recording through a single live Whisper engine and gathers what its sessions report.
 * Two observers tag each decode timing and each final's note with the calling session's track, and
 * feed_and_attach_origins then feeds both tracks and joins the notes to the captions.
 */
#include "caption_run.h"

#include <mutex>

#include "session_track.h"
#include "tavik/providers_local/live_whisper_engine.h"
#include "two_track_feed.h"

namespace tavik::bench_live {

CaptionRun record_two_tracks(const std::filesystem::path& model, int threads, const std::vector<float>& mic,
                             const std::vector<float>& system) {
  CaptionRun run;
  // Guards run.decodes and notes, which the observers append to; the feed is handed the same mutex
  // with the notes.
  std::mutex observed;
  std::vector<TrackNote<providers_local::LiveFinalOrigin>> notes;
  auto engine = std::make_shared<providers_local::LiveWhisperEngine>(
      "whisper (cpu)", 30'000, providers_local::live_whisper_model_loader({model, threads, std::nullopt, "en"}));
  engine->with_decode_observer([&](const providers_local::LiveDecodeTiming& timing) {
    const int track = session_track();
    std::lock_guard lock(observed);
    run.decodes.push_back({track, timing});
  });
  engine->with_final_observer([&](const providers_local::LiveFinalNote& note) {
    const int track = session_track();
    std::lock_guard lock(observed);
    notes.push_back({track, note.start_ms, note.end_ms, note.origin});
  });
  // A failed load returns before any audio is fed, so captions and decodes stay empty and only
  // error is set.
  if (auto loaded = engine->runner(); !loaded) {  // the load is not part of a caption's delay
    run.error = loaded.error();
    return run;
  }
  feed_and_attach_origins(run, engine, mic, system, observed, notes);
  return run;
}

}  // namespace tavik::bench_live
