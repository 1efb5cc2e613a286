#pragma once
// Sample clips of one speaker cluster of a finished session: a short,
// clean recording of the speaker and a few words of what they said.
// Voiceprint matching and enrolment embed a clip, diarization embeds each
// cluster's clip, and the session's speaker list plays a five-second clip
// and shows its excerpt:
//
//   // Session editing: the speaker sample text and audio.
//   auto clip = build_cluster_clip(folder, cluster_id, SPEAKER_SAMPLE_MS, true);
//   if (!clip) return fail(clip.error());   // Io or Config: the command's error kind of that name
//   clip->excerpt;                           // "…" marks a cut turn; may be empty
//   clip->pcm;                               // 16 kHz mono i16; empty: no clear audio
//
//   // Enrolment and diarization: embeddings of a 30 s clip.
//   auto clip = TRY(build_cluster_clip(folder, cluster_id, 30000, true));
//   std::vector<Embedding> windows = clip_embeddings(clip.pcm, model);
//
// The clip prefers turns no other speaker comes near (2 s, then 1 s, then
// 0.4 s apart), takes at most 6 s of each, and reads the audio plain or
// sealed from the session's own chunk files only.
//
// Thread contract: build_cluster_clip only reads the session and may run on
// any thread (blocking file work, never the UI thread). clip_embeddings runs
// the model it is given, which the caller holds (and locks) for the call.
// Logs under "commands::voiceprints".

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "tavik/diarization/cluster_turns.h"
#include "tavik/diarization/diarize_error.h"
#include "tavik/diarization/speaker_segments.h"
#include "tavik/voiceprints/clustering.h"
#include "tavik/voiceprints/voiceprint_models.h"

namespace tavik::diarization {

// The length of the speaker sample the session's speaker list plays.
inline constexpr std::uint32_t SPEAKER_SAMPLE_MS = 5000;
// The excerpt's length in characters (Unicode scalar values).
inline constexpr std::size_t CLIP_EXCERPT_CHARS = 200;

struct ClusterClip {
  std::vector<std::int16_t> pcm;  // 16 kHz mono, the picked turns' speech one after another
  std::string excerpt;            // the picked turns' texts joined by single spaces, at most 200 characters
  bool operator==(const ClusterClip&) const = default;
};

// Up to target_ms of the cluster's speech (its turns from
// collect_cluster_turns), isolated turns first; with isolated_only false
// the clip is topped up from overlapped turns. No turns, or none long
// enough, give an empty clip. Errors: collect_cluster_turns' own, unchanged
// (Io: manifest or transcript unreadable; Config: "parse manifest: …",
// "parse transcript: …"). Logs INFO "sample: cluster {id} took {n}
// window(s) at a {margin} ms isolation margin".
DiarizeResult<ClusterClip> build_cluster_clip(const std::filesystem::path& session_folder, std::uint32_t cluster_id,
                                              std::uint32_t target_ms, bool isolated_only);

// One embedding per window of about 3 s (floor(n / 48000) windows, at least
// one, the last taking the remainder; a single window when they would be
// under 1 s), in window order; windows the model fails on are left out.
std::vector<voiceprints::Embedding> clip_embeddings(std::span<const std::int16_t> pcm,
                                                    voiceprints::EmbeddingModel& model);

// The window pickers (pick_weighted_windows) over a subset of cluster turns
// (weight: loudness, length: voiced_ms) or of (weight, length) pairs, by
// ascending index lists; picks name the turn or pair position and come
// back in ascending order. Indexes outside the list are passed over.
std::vector<WindowPick> pick_turn_windows(std::span<const ClusterTurn> turns, std::span<const std::size_t> indices,
                                          std::uint32_t target_ms);
std::vector<WindowPick> pick_span_windows(std::span<const WeightedWindow> pairs, std::span<const std::size_t> indices,
                                          std::uint32_t target_ms);

}  // namespace tavik::diarization
