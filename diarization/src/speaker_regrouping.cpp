/*
 * Turns the analysed turns of one track into speaker labels and a speaker count. regroup_speakers
 * first clusters the turn embeddings and gives the remaining turns the label of a near neighbour.
 * If that leaves more than one label, refine_clusters uses the embedding model to split clusters
 * that hold several voices and then merge those that sound alike, in that order. Labels is
 * parallel to analysis.turns throughout, and an empty label means that no speaker was assigned.
 */
#include "tavik/diarization/speaker_regrouping.h"

#include <algorithm>

#include "audio_units.h"
#include "log_target.h"
#include "regroup_refinement.h"
#include "tavik/base/log.h"
#include "tavik/diarization/speaker_segments.h"
#include "tavik/voiceprints/match_threshold.h"
#include "tavik/voiceprints/speaker_count.h"
#include "tavik/voiceprints/speaker_turns.h"

namespace tavik::diarization {

namespace {

using Clock = std::chrono::steady_clock;

// The cluster count for k-means over n embeddings.
std::size_t cluster_count(const TrackAnalysis& analysis, const std::vector<voiceprints::Embedding>& embeddings,
                          std::optional<std::uint32_t> expected) {
  const std::size_t n = embeddings.size();
  std::size_t k = expected ? *expected : estimate_track_speakers(analysis.turns);
  // An expected count of 0 also lands here, and the embeddings then decide the number.
  if (k == 0) return voiceprints::estimate_speaker_count(embeddings);
  // There cannot be more clusters than points: 5 expected speakers with 3 embeddings gives 3.
  return std::min(k, n);
}

// Empty when no turn has a label, which keeps that case apart from a highest label of 0.
std::optional<std::uint32_t> highest_label(const Labels& labels) {
  std::optional<std::uint32_t> highest;
  for (const auto& label : labels) {
    if (label && (!highest || *label > *highest)) highest = label;
  }
  return highest;
}

// Stage one: k-means over the embedded turns, the anchor merge, and the
// nearest labelled neighbour for every other turn.
Labels cluster_turn_embeddings(const TrackAnalysis& analysis, const RegroupOptions& options) {
  std::vector<std::size_t> all(analysis.turns.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  std::vector<std::size_t> embedded;
  std::vector<voiceprints::Embedding> embeddings;
  std::size_t cursor = 0;
  while (auto next = next_present_embedding(std::span<const std::size_t>(all), std::span(analysis.turns), cursor,
                                            &TrackTurn::embedding)) {
    // embedded and embeddings grow together: embeddings[i] belongs to turn embedded[i]. The
    // write-back of the cluster labels below relies on this.
    embedded.push_back(next->first);
    embeddings.push_back(std::move(next->second));
  }
  Labels labels(analysis.turns.size());
  // With no embedding at all, every label stays empty and regroup_speakers reports 0 speakers.
  if (embeddings.empty()) return labels;

  const std::size_t k = cluster_count(analysis, embeddings, options.expected);
  std::vector<std::uint32_t> clusters =
      k >= 2 ? voiceprints::kmeans_cluster_embeddings(embeddings, k) : std::vector<std::uint32_t>(embeddings.size(), 0);
  std::vector<voiceprints::Anchor> anchors;
  if (options.anchor) anchors.push_back({.id = -1, .vector = *options.anchor});
  clusters = voiceprints::merge_clusters_by_anchor(clusters, embeddings, anchors, voiceprints::voiceprint_threshold());
  for (std::size_t i = 0; i < embedded.size(); ++i) labels[embedded[i]] = clusters[i];

  std::vector<voiceprints::TurnSpan> spans;
  spans.reserve(analysis.turns.size());
  for (const TrackTurn& turn : analysis.turns) {
    // Turn times count from the start of their own file, so the chunk offset is added to put all
    // turns on one timeline. Without it, turns of different chunks would look like near
    // neighbours.
    spans.push_back({static_cast<double>(saturating_add(turn.start_ms, turn.offset_ms)) / 1000.0,
                     static_cast<double>(saturating_add(turn.end_ms, turn.offset_ms)) / 1000.0});
  }
  return voiceprints::fill_labels_from_nearest(spans, labels);
}

// Each label through the merge map, then all renumbered from 0 by first
// appearance.
void relabel(Labels& labels, const std::map<std::uint32_t, std::uint32_t>& survivor) {
  std::map<std::uint32_t, std::uint32_t> dense;
  for (auto& label : labels) {
    if (!label) continue;
    if (const auto found = survivor.find(*label); found != survivor.end()) label = found->second;
    // The size is read before the insertion, so a new label gets the next free number and a known
    // one keeps its own. Labels 2, 0, 2, 1 with 1 merged into 0 become 0, 1, 0, 1.
    label = dense.try_emplace(*label, static_cast<std::uint32_t>(dense.size())).first->second;
  }
}

// Stage two: split fused clusters, then merge clusters of one voice.
void refine_clusters(const TrackAnalysis& analysis, const RegroupOptions& options, voiceprints::EmbeddingModel& model,
                     Labels& labels, std::uint32_t cluster_total) {
  SpanMap spans = spans_by_cluster(analysis, labels);
  // cluster_total is one above the highest label in use, so labels made by a split do not collide
  // with existing ones.
  const std::uint32_t next =
      split_fused_clusters(split_windows(spans, model), labels, options.split_floor, cluster_total);
  if (next > cluster_total) {
    TAVIK_LOG_INFO(LOG_TARGET, "diarize {}: split {} fused cluster(s) apart", track_side_name(analysis.track),
                   next - cluster_total);
    // The split changed labels, so the spans grouped by the old ones are stale and must be rebuilt
    // before the merge.
    spans = spans_by_cluster(analysis, labels);
  }
  std::vector<MergeEntry> entries = voice_entries(spans, model);
  if (entries.size() < 2) return;
  relabel(labels, merge_sound_alike(std::move(entries), options.merge_floor));
}

}  // namespace

// A higher tolerance gives a lower floor: 30 becomes 0.7, and values above 100 are treated as 100
// and give 0.0.
float split_floor_for_tolerance(std::uint8_t voice_match_tolerance) {
  return static_cast<float>(100 - std::min<std::uint32_t>(voice_match_tolerance, 100)) / 100.0f;
}

RegroupResult regroup_speakers(const TrackAnalysis& analysis, const RegroupOptions& options,
                               voiceprints::EmbeddingModel& model, std::chrono::nanoseconds& elapsed) {
  RegroupResult result{.labels = cluster_turn_embeddings(analysis, options), .speaker_count = 0};
  std::optional<std::uint32_t> highest = highest_label(result.labels);
  if (!highest) return result;

  if (*highest > 0) {
    const auto started = Clock::now();
    refine_clusters(analysis, options, model, result.labels, *highest + 1);
    // Adds to the caller's total instead of replacing it, and covers the refinement stage alone.
    elapsed += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - started);
    // Splitting and merging both change the labels, so the highest one has to be read again.
    highest = highest_label(result.labels);
  }
  result.speaker_count = *highest + 1;
  // The expected count steers the clustering but is not enforced afterwards; a different result is
  // logged and returned as it is.
  if (options.expected && result.speaker_count != *options.expected) {
    TAVIK_LOG_INFO(LOG_TARGET, "diarize {}: asked for {} speaker(s), grouped into {}", track_side_name(analysis.track),
                   *options.expected, result.speaker_count);
  }
  return result;
}

}  // namespace tavik::diarization
