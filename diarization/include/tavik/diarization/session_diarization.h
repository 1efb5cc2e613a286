#pragma once
// Session diarization: gives the transcript of one finished session its
// speakers. It chooses the side to diarize (the system track, the
// microphone tracks or both) and how many speakers to ask for, analyses
// and regroups the chosen sides' turns, writes the speaker ids into the
// transcript, the cluster sides, sample windows and count into the
// manifest, keeps only the surviving speakers in speakers.json, starts a
// new diarization run, then listens to every cluster again to flag those
// that hold more than one voice.
//
//   DiarizeRequest request{.folder = folder, .session_id = id, .track = TrackChoice::Automatic};
//   DiarizeOutcome outcome = TRY(run_diarization(request));   // the runner (diarization_runner.h)
//
// Two fast paths skip the audio work: a call with one remote speaker, and
// one person alone at the microphone.
//
// Thread contract: blocks for as long as the work lasts; takes the
// speaker-embedding model lock for the whole call, and the session's
// transcript lock from the check that the transcript is unchanged to its
// write. Reach it through run_diarization, which runs it as a background
// job. Logs under "commands::voiceprints".

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tavik/diarization/diarize_error.h"
#include "tavik/diarization/speaker_count_choice.h"
#include "tavik/diarization/transcript_speakers.h"
#include "tavik/voiceprints/clustering.h"
#include "tavik/voiceprints/live_diarize_result.h"

namespace tavik::diarization {

struct DiarizeRequest {
  std::filesystem::path folder;  // the session's folder
  std::string session_id;
  // The count the user asked for; 0 counts as absent.
  std::optional<std::uint32_t> requested;
  TrackChoice track = TrackChoice::Automatic;
  // The enrolled voices: per voiceprint, in vault order, its vectors of the
  // current speaker-embedding model (vault::current_model_vectors).
  // Voiceprints without any are left out by the caller or here.
  std::vector<std::vector<voiceprints::Embedding>> enrolled;
  // The voice_match_tolerance setting (percent): how loosely one cluster
  // may hold one voice before it counts as mixed.
  std::uint8_t voice_match_tolerance = 65;
  // The recording's live pass over the system track, when one can be used;
  // the caller keeps it alive for the call.
  const voiceprints::LiveDiarizeResult* live = nullptr;
};

struct DiarizeOutcome {
  std::optional<std::uint32_t> count;  // speakers found; none when no count source was recorded
  std::uint32_t speakers = 0;          // highest new cluster id + 1; 0 without one
  std::uint32_t clustered = 0;         // new clusters
  std::uint32_t segments_labeled = 0;  // segments that received a new speaker id
  std::uint32_t segments_seen = 0;     // segments the chosen track covers
  std::optional<CountSource> count_source;
  bool operator==(const DiarizeOutcome&) const = default;
};

// Errors, each before anything is written unless said: SessionNotFound
// (no folder), Config "no transcript to diarize", Io (manifest or
// transcript unreadable, transcript write), Config "parse manifest: …",
// "parse transcript: …", "voiceprint model: …" (a missing, unreadable or
// failing model), Transcript TRANSCRIPT_CHANGED_TEXT, Recording (the
// session folder store). A model that fails to load for the mixed-voice
// check after the speakers were written only skips that check (WARN): the
// speakers stand, so the outcome is returned.
DiarizeResult<DiarizeOutcome> diarize_session_core(const DiarizeRequest& request);

// The process-wide lock of the speaker-embedding model: diarization,
// voiceprint matching and enrolment hold it while they use the model.
std::mutex& speaker_model_lock();

}  // namespace tavik::diarization
