/*
 * Names the unlabelled clusters of a session by comparing their voices with enrolled ones.
 * match_session_voiceprints encodes one clip for each cluster, gathers each voice that scores at
 * or above the threshold, and lets assign_voiceprints settle who gets which voice. A voice claimed
 * by several clusters goes to the best scoring one, and the others share it only if their turns
 * sound alike. Accepted matches are then written to the manifest and the session meta one by one.
 * The model lock is held from loading the model to the end, since settling a contest may encode
 * more audio.
 */
#include "tavik/diarization/voiceprint_matching.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/base/try.h"
#include "tavik/diarization/cluster_clips.h"
#include "tavik/diarization/session_diarization.h"
#include "tavik/diarization/session_documents.h"
#include "tavik/diarization/transcript_speakers.h"
#include "tavik/diarization/voice_cluster_checks.h"
#include "tavik/diarization/voiced_span.h"
#include "tavik/session_store/manifest_access.h"
#include "tavik/session_store/meta_edits.h"
#include "tavik/voiceprints/embedding_encoder.h"
#include "tavik/voiceprints/match_threshold.h"
#include "turn_isolation.h"

namespace tavik::diarization {

namespace fs = std::filesystem;
using voiceprints::Embedding;

namespace {

constexpr std::uint32_t MATCH_CLIP_MS = 30000;
// One second, at 16 samples per millisecond.
constexpr std::size_t MIN_CLIP_SAMPLES = 16000;
// Comparison embeddings: at most this many turns, each with a second or
// more of voiced speech.
constexpr std::size_t COMPARISON_TURNS = 8;
constexpr std::uint32_t COMPARISON_VOICED_MS = 1000;

float dot(const Embedding& a, const Embedding& b) {
  // Vectors of different lengths cannot be compared and score 0 instead of reading past the
  // shorter one.
  if (a.size() != b.size()) return 0.0f;
  // Negative zero is the start value that changes no sum: from +0.0, a sum of only negative zeros
  // would come out as +0.0, which the total order below ranks apart.
  float sum = -0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) sum += a[i] * b[i];
  return sum;
}

// Ranking by the total order of f32: +NaN above +inf, -NaN below -inf.
bool ranks_above_total(float a, float b) {
  const auto key = [](float x) {
    const auto bits = std::bit_cast<std::int32_t>(x);
    // For a negative number the mask is 0x7fffffff and flips all bits but the sign, so that a
    // larger magnitude gives a smaller key; a positive one has mask 0 and stays as it is. Thus
    // -2.0 (0xC0000000) becomes 0xBFFFFFFF, below -1.0 (0xBF800000), which becomes 0xC07FFFFF.
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
  };
  return key(a) > key(b);
}

// Equal scores fall back to the lower cluster id and then the lower voice index, so the outcome
// does not hang on the order in which candidates were found.
bool ranks_before(const MatchCandidate& a, const MatchCandidate& b) {
  if (ranks_above_total(a.score, b.score)) return true;
  if (ranks_above_total(b.score, a.score)) return false;
  if (a.cluster_id != b.cluster_id) return a.cluster_id < b.cluster_id;
  return a.voice_index < b.voice_index;
}

DiarizeError matching_store_error(const session_store::RecordingError& error) {
  return DiarizeError::recording(error.to_string());
}

std::int64_t now_unix_seconds() { return session_store::now_unix_seconds(); }

// Up to COMPARISON_TURNS embeddings of the cluster's loudest long isolated
// turns; none when its turns cannot be collected.
std::vector<Embedding> comparison_embeddings(const fs::path& folder, std::uint32_t cluster,
                                             voiceprints::EmbeddingModel& model) {
  auto collected = collect_cluster_turns(folder, cluster);
  if (!collected) return {};
  const std::vector<ClusterTurn>& turns = collected->turns;
  std::vector<std::size_t> isolated;
  for (const std::uint32_t margin : ISOLATION_MARGINS_MS) {
    // Each margin starts afresh, since a narrower one lets in every turn a wider one did and would
    // list them twice.
    isolated.clear();
    for (std::size_t i = 0; i < turns.size(); ++i) {
      if (turns[i].voiced_ms >= COMPARISON_VOICED_MS && !meets_other_speaker(turns[i], margin, collected->others)) {
        isolated.push_back(i);
      }
    }
    if (isolated.size() >= COMPARISON_TURNS) break;
  }
  // The weight is voiced time times loudness: 2000 ms at 0.10 beats 1000 ms at 0.15. The total
  // order keeps the comparison valid for the sort even if a weight is NaN, and equal weights stay
  // in collection order.
  std::stable_sort(isolated.begin(), isolated.end(), [&](std::size_t a, std::size_t b) {
    const float wa = static_cast<float>(turns[a].voiced_ms) * turns[a].loudness;
    const float wb = static_cast<float>(turns[b].voiced_ms) * turns[b].loudness;
    return ranks_above_total(wa, wb);
  });
  if (isolated.size() > COMPARISON_TURNS) isolated.resize(COMPARISON_TURNS);
  std::vector<Embedding> out;
  for (const std::size_t i : isolated) {
    const ClusterTurn& turn = turns[i];
    const auto voiced = voiced_span_audio(turn.wav_path, turn.file_offset_ms, turn.usable_ms, turn.speech_gate);
    // A turn that gives no voiced audio or fails to encode is dropped without a replacement, so
    // fewer embeddings than chosen turns may come back.
    if (!voiced) continue;
    if (auto embedding = voiceprints::encode_embedding(model, voiced->samples)) out.push_back(std::move(*embedding));
  }
  return out;
}

// Writes one match into the manifest and the session meta.
DiarizeResult<void> apply_match(const fs::path& folder, const EnrolledVoice& voice, const MatchCandidate& match) {
  auto session = session_store::read_manifest(folder);
  if (!session) return std::unexpected(matching_store_error(session.error()));
  auto written = session_store::update_manifest(*session, [&](recording::SessionManifest& manifest) {
    // Any earlier label of this cluster goes first, so the map ends up with one entry for it.
    std::erase_if(manifest.speaker_map,
                  [&](const recording::SpeakerLabel& label) { return label.cluster_id == match.cluster_id; });
    recording::SpeakerLabel label;
    label.cluster_id = match.cluster_id;
    label.display_name = voice.display_name;
    label.email = voice.email;
    label.voiceprint_id = voice.id;
    label.match_confidence = match.score;
    // Without the person, a search for them would miss the meetings
    // their voice was recognised in.
    label.contact_id = voice.contact_id;
    manifest.speaker_map.push_back(std::move(label));
  });
  if (!written) return std::unexpected(matching_store_error(written.error()));
  auto named =
      session_store::set_speaker_name(folder, match.cluster_id, voice.display_name, voice.contact_id, now_unix_seconds());
  if (!named) return std::unexpected(matching_store_error(named.error()));
  return {};
}

}  // namespace

// Lists the speaker ids in the transcript that have no entry in the manifest's speaker map, in
// order of first appearance and without repeats. A session with no transcript file gives an empty
// list, while a transcript that is there but cannot be read is an error. Without a manifest all
// ids count as unlabelled.
DiarizeResult<std::vector<std::uint32_t>> unlabelled_session_clusters(const fs::path& folder) {
  const fs::path path = speaker_transcript_path(folder);
  std::error_code error;
  if (!fs::is_regular_file(path, error)) return std::vector<std::uint32_t>{};
  const transcript::SessionTranscript document = TRY(read_session_transcript_document(path));
  std::set<std::uint32_t> labelled;
  if (const auto manifest = session_store::read_manifest_or_none(folder)) {
    for (const recording::SpeakerLabel& label : manifest->speaker_map) labelled.insert(label.cluster_id);
  }
  std::vector<std::uint32_t> out;
  for (const transcript::ChunkTranscript& chunk : document.chunks) {
    for (const transcript::TrackTranscript& track : chunk.tracks) {
      for (const transcript::Segment& segment : track.segments) {
        if (!segment.speaker_id || labelled.contains(*segment.speaker_id)) continue;
        if (std::find(out.begin(), out.end(), *segment.speaker_id) == out.end()) out.push_back(*segment.speaker_id);
      }
    }
  }
  return out;
}

// Unlike the plain listing, this tells a missing session folder apart from a session with nothing
// to label.
DiarizeResult<std::vector<std::uint32_t>> label_gate_clusters(const fs::path& folder, std::string_view session_id) {
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::unexpected(DiarizeError::session_not_found(std::string(session_id)));
  return unlabelled_session_clusters(folder);
}

float voice_score(const std::vector<Embedding>& vectors, const Embedding& embedding) {
  // Stays at the lowest float when there are no vectors or all scores are NaN, so the result is
  // never NaN and loses to any real score.
  float best = std::numeric_limits<float>::lowest();
  for (const Embedding& vector : vectors) {
    const float score = dot(vector, embedding);
    if (!std::isnan(score)) best = std::max(best, score);
  }
  return best;
}

// Gives each cluster at most one voice, working from the best score down. The first cluster to
// claim a voice holds it; later claimants are set aside and join only if same_voice says so.
// on_contest may be empty, but same_voice must be callable whenever two clusters can claim one
// voice.
std::vector<MatchCandidate> assign_voiceprints(
    std::vector<MatchCandidate> candidates,
    const std::function<bool(std::uint32_t holder, std::uint32_t contender)>& same_voice,
    const std::function<void(const MatchCandidate&, const ContestVerdict&)>& on_contest) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const MatchCandidate& a, const MatchCandidate& b) { return ranks_before(a, b); });
  std::set<std::uint32_t> decided;
  std::set<std::size_t> taken;
  std::vector<MatchCandidate> accepted;
  std::vector<MatchCandidate> contested;
  for (const MatchCandidate& candidate : candidates) {
    // Only a cluster's best candidate counts. If cluster 1 scores 0.9 on voice 0, and cluster 2
    // scores 0.8 on voice 0 and 0.7 on voice 1, cluster 2 contests voice 0 and its 0.7 is passed
    // over, even if it then goes unnamed.
    if (!decided.insert(candidate.cluster_id).second) continue;
    if (taken.insert(candidate.voice_index).second) {
      accepted.push_back(candidate);
    } else {
      contested.push_back(candidate);
    }
  }
  // Fixed before any contender is added, so each one is compared with the original holder and not
  // with a cluster that joined later.
  const std::size_t holders = accepted.size();
  for (const MatchCandidate& candidate : contested) {
    // Always finds one: a candidate is contested only when an accepted one already took its voice.
    // The search is done anew each time because push_back may move the elements.
    const auto holder = std::find_if(accepted.begin(), accepted.begin() + static_cast<long>(holders),
                                     [&](const MatchCandidate& a) { return a.voice_index == candidate.voice_index; });
    const ContestVerdict verdict{holder->cluster_id, same_voice(holder->cluster_id, candidate.cluster_id)};
    if (on_contest) on_contest(candidate, verdict);
    if (verdict.joined) accepted.push_back(candidate);
  }
  return accepted;
}

// Returns how many clusters were named and adds the ids of the voices used to found_in. Without
// voices it returns 0 before even looking at the folder. A cluster with no usable clip is skipped,
// while a failure to load the model or to write a match ends the call with an error.
DiarizeResult<std::uint32_t> match_session_voiceprints(const fs::path& folder, std::string_view session_id,
                                                       const std::vector<EnrolledVoice>& voices,
                                                       std::vector<std::string>& found_in) {
  if (voices.empty()) return 0u;
  std::error_code error;
  if (!fs::is_directory(folder, error)) return std::unexpected(DiarizeError::session_not_found(std::string(session_id)));
  const std::vector<std::uint32_t> clusters = TRY(unlabelled_session_clusters(folder));
  if (clusters.empty()) return 0u;

  const std::lock_guard model_lock(speaker_model_lock());
  auto loaded = voiceprints::load_embedding_model(true);
  if (!loaded) return std::unexpected(voiceprint_model_error(loaded.error()));
  voiceprints::EmbeddingModel& model = *loaded;

  std::vector<MatchCandidate> candidates;
  for (const std::uint32_t cluster : clusters) {
    auto clip = build_cluster_clip(folder, cluster, MATCH_CLIP_MS, false);
    if (!clip) {
      TAVIK_LOG_WARN(LOG_TARGET, "voiceprint match: session {} cluster {} has no clip: {}", session_id, cluster,
                     clip.error().display());
      continue;
    }
    if (clip->pcm.size() < MIN_CLIP_SAMPLES) {
      TAVIK_LOG_INFO(LOG_TARGET, "voiceprint match: session {} cluster {} has under a second of clip audio ({} ms)",
                     session_id, cluster, clip->pcm.size() / 16);
      continue;
    }
    auto embedding = voiceprints::encode_embedding(model, clip->pcm);
    if (!embedding) continue;
    // Kept for the log line alone; the candidates are chosen by the threshold test.
    float best = std::numeric_limits<float>::lowest();
    for (std::size_t v = 0; v < voices.size(); ++v) {
      const float score = voice_score(voices[v].vectors, *embedding);
      if (!std::isnan(score)) best = std::max(best, score);
      // Read anew for every comparison; NaN on either side never passes.
      if (score >= voiceprints::voiceprint_threshold()) candidates.push_back({score, cluster, v});
    }
    // A near miss is what a user asks about when a known voice goes unnamed.
    TAVIK_LOG_INFO(LOG_TARGET, "voiceprint match: session {} cluster {} ({} ms of clip) scores {:.3f} at best",
                   session_id, cluster, clip->pcm.size() / 16, best);
  }

  std::map<std::uint32_t, std::vector<Embedding>> comparisons;
  // Encodes a cluster's turns only when a contest asks for them, and once at most. The references
  // stay valid while other clusters are added, because std::map does not move its elements;
  // same_voice relies on this when it holds two at once.
  const auto windows_of = [&](std::uint32_t cluster) -> const std::vector<Embedding>& {
    auto found = comparisons.find(cluster);
    if (found == comparisons.end()) found = comparisons.emplace(cluster, comparison_embeddings(folder, cluster, model)).first;
    return found->second;
  };
  const auto same_voice = [&](std::uint32_t holder, std::uint32_t contender) {
    const auto& a = windows_of(holder);
    const auto& b = windows_of(contender);
    // clusters_sound_alike answers true when either side has fewer than two embeddings, so the
    // sizes are tested here first: without enough material a contender must not share the name.
    return a.size() >= 2 && b.size() >= 2 && clusters_sound_alike(a, b);
  };
  const auto log_contest = [&](const MatchCandidate& candidate, const ContestVerdict& verdict) {
    const std::string& id = voices[candidate.voice_index].id;
    if (verdict.joined) {
      TAVIK_LOG_INFO(LOG_TARGET,
                     "voiceprint match: session {} cluster {} reads as the same voice as cluster {} and takes vp {} too",
                     session_id, candidate.cluster_id, verdict.holder, id);
    } else {
      TAVIK_LOG_INFO(LOG_TARGET, "voiceprint match: session {} cluster {} yields vp {} (cosine {:.3f}) to a closer cluster",
                     session_id, candidate.cluster_id, id, candidate.score);
    }
  };
  const std::vector<MatchCandidate> accepted = assign_voiceprints(std::move(candidates), same_voice, log_contest);

  std::uint32_t count = 0;
  for (const MatchCandidate& match : accepted) {
    const EnrolledVoice& voice = voices[match.voice_index];
    // A failed write ends the call at once; matches written before it stay in place and their
    // voices stay in found_in.
    TRY(apply_match(folder, voice, match));
    // The caller's list may already hold ids from before, so an id is added only if it is new,
    // also when two clusters share a voice.
    if (std::find(found_in.begin(), found_in.end(), voice.id) == found_in.end()) found_in.push_back(voice.id);
    ++count;
    TAVIK_LOG_INFO(LOG_TARGET, "voiceprint match: session {} cluster {} -> vp {} (cosine {:.3f})", session_id,
                   match.cluster_id, voice.id, match.score);
  }
  return count;
}

}  // namespace tavik::diarization
