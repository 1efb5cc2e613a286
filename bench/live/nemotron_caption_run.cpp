/*
 * Runs one recording through a shared streaming recogniser engine and gathers what its sessions
 * report. The observers are set before the feed starts and tag each final's note and each decode
 * turn with the calling session's track. feed_and_attach_origins then feeds both tracks and uses
 * the notes to give finals their origin.
 */
#include "nemotron_caption_run.h"

#include <mutex>

#include "session_track.h"
#include "tavik/providers_local/nemotron_live_engine.h"
#include "two_track_feed.h"

namespace tavik::bench_live {

std::string nemotron_origin_name(NemotronFinalOrigin origin) {
  switch (origin) {
    case NemotronFinalOrigin::Pause: return "pause (a word 2 s later)";
    case NemotronFinalOrigin::LongUtterance: return "long utterance (12 s)";
    case NemotronFinalOrigin::Idle: return "idle (2 s without a word)";
    case NemotronFinalOrigin::DecodeFailure: return "decode failure";
    case NemotronFinalOrigin::EndOfStream: return "end of stream";
  }
  // Reached only by a value outside the enumerators.
  return "idle";
}

NemotronCaptionRun record_two_tracks_nemotron(const std::filesystem::path& model, const std::vector<float>& mic,
                                              const std::vector<float>& system) {
  NemotronCaptionRun run;
  // Guards notes and run.turns, which the observers append to; the feed receives it together with
  // the notes.
  std::mutex observed;
  std::vector<TrackNote<NemotronFinalOrigin>> notes;
  auto engine = std::make_shared<providers_local::NemotronLiveEngine>(model, "Nemotron (generated, base size)");
  engine->with_final_observer([&](const providers_local::NemotronFinalNote& note) {
    // The track is read inside the callback because the note itself is not used to tell which
    // session it came from.
    const int track = session_track();
    std::lock_guard lock(observed);
    notes.push_back({track, note.start_ms, note.end_ms, note.origin});
  });
  engine->with_turn_observer([&](const NemotronTurnTiming& timing) {
    const int track = session_track();
    std::lock_guard lock(observed);
    run.turns.push_back({track, timing});
  });
  feed_and_attach_origins(run, engine, mic, system, observed, notes);
  return run;
}

}  // namespace tavik::bench_live
