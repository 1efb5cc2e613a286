/*
 * Reads the audio behind each cluster's spans again, embeds it and uses the embeddings to correct
 * the clusters. The windows from split_windows go to split_fused_clusters, which relabels turns in
 * place; the entries from voice_entries go to merge_sound_alike, which returns a map and leaves
 * applying it to the caller. A window carries its turn's index into the labels, so windows and
 * labels must come from the same analysis.
 */
#include "regroup_refinement.h"

#include <algorithm>

#include "audio_units.h"
#include "embedding_slices.h"
#include "log_target.h"
#include "tavik/base/log.h"
#include "tavik/diarization/cluster_clips.h"
#include "tavik/diarization/voice_cluster_checks.h"
#include "tavik/diarization/voiced_span.h"
#include "tavik/voiceprints/embedding_encoder.h"

namespace tavik::diarization {

namespace {

constexpr std::size_t SPLIT_SPANS = 24;
constexpr std::size_t MAX_SPLIT_WINDOWS = 32;
constexpr std::size_t MIN_SPLIT_SAMPLES = 16000;
constexpr std::uint32_t VOICE_BUDGET_MS = 30000;
constexpr std::size_t MIN_VOICE_SAMPLES = 8000;
constexpr std::size_t MERGE_SPANS = 8;
constexpr std::size_t MIN_MERGE_WINDOWS = 2;

std::optional<VoicedAudio> read_again(const ClusterSpan& span) {
  return voiced_span_audio(span.path, span.start_ms, span.length_ms, span.gate);
}

std::vector<voiceprints::Embedding> embeddings_of(
    const std::vector<std::pair<std::size_t, voiceprints::Embedding>>& windows,
    const std::vector<std::size_t>& positions) {
  std::vector<voiceprints::Embedding> out;
  out.reserve(positions.size());
  for (const std::size_t p : positions) out.push_back(windows[p].second);
  return out;
}

// Up to 30 s of the cluster's voiced speech, isolated spans first, in span
// order.
std::vector<std::int16_t> voice_audio(const std::vector<ClusterSpan>& spans) {
  // Holds every span, isolated or not, so that a pick's candidate number is also the span's
  // position in the list.
  std::vector<WeightedWindow> pairs;
  std::vector<std::size_t> isolated;
  std::vector<std::size_t> others;
  for (std::size_t p = 0; p < spans.size(); ++p) {
    pairs.push_back({spans[p].rms, spans[p].voiced_ms});
    (spans[p].isolated ? isolated : others).push_back(p);
  }
  std::vector<WindowPick> picks = pick_span_windows(pairs, isolated, VOICE_BUDGET_MS);
  std::uint32_t taken = 0;
  for (const WindowPick& pick : picks) taken += pick.take_ms;
  // The other spans fill only what the isolated ones left: 18 s of isolated speech leaves 12 s.
  // The test also keeps the unsigned subtraction from wrapping.
  if (taken < VOICE_BUDGET_MS) {
    const auto more = pick_span_windows(pairs, others, VOICE_BUDGET_MS - taken);
    picks.insert(picks.end(), more.begin(), more.end());
  }
  std::stable_sort(picks.begin(), picks.end(),
                   [](const WindowPick& a, const WindowPick& b) { return a.candidate < b.candidate; });
  std::vector<std::int16_t> audio;
  for (const WindowPick& pick : picks) {
    const auto voiced = read_again(spans[pick.candidate]);
    if (!voiced) continue;
    // The second reading may hold fewer samples than the pick asks for, so the copy stops at
    // whichever is shorter.
    const std::size_t count = std::min(voiced->samples.size(), std::size_t{pick.take_ms} * SAMPLES_PER_MS);
    audio.insert(audio.end(), voiced->samples.begin(), voiced->samples.begin() + static_cast<long>(count));
  }
  return audio;
}

}  // namespace

ClusterWindows split_windows(const SpanMap& spans, voiceprints::EmbeddingModel& model) {
  ClusterWindows out;
  for (const auto& [cluster, list] : spans) {
    auto& windows = out[cluster];
    for (const std::size_t p : top_isolated_spans(list, SPLIT_SPANS)) {
      if (windows.size() >= MAX_SPLIT_WINDOWS) break;
      const auto voiced = read_again(list[p]);
      if (!voiced || voiced->samples.size() < MIN_SPLIT_SAMPLES) continue;
      for (const auto piece : three_second_slices(voiced->samples)) {
        // Checked again here because one span can give several windows: a 12 s span gives 4, and
        // with 30 already held only its first 2 are used.
        if (windows.size() >= MAX_SPLIT_WINDOWS) break;
        if (auto embedding = voiceprints::encode_embedding(model, piece)) {
          windows.emplace_back(list[p].turn, std::move(*embedding));
        }
      }
    }
  }
  return out;
}

std::uint32_t split_fused_clusters(const ClusterWindows& windows, Labels& labels, float split_floor,
                                   std::uint32_t next_cluster) {
  std::vector<std::vector<voiceprints::Embedding>> lists;
  for (const auto& [cluster, list] : windows) {
    std::vector<voiceprints::Embedding> embeddings;
    for (const auto& window : list) embeddings.push_back(window.second);
    lists.push_back(std::move(embeddings));
  }
  // Measured once, before any label changes, so the outcome for one cluster does not depend on the
  // splits made in the clusters before it.
  const std::optional<float> separation = closest_cluster_similarity(lists);

  for (const auto& [cluster, list] : windows) {
    // Positions in the cluster's window list that still belong to it. A split answers with
    // positions inside this group, so each must go through group first: with 0, 2 and 5 left,
    // position 1 means window 2.
    std::vector<std::size_t> group(list.size());
    for (std::size_t p = 0; p < group.size(); ++p) group[p] = p;
    // Only the half that stays is tested again; the half that moved is not split further here.
    while (true) {
      const auto split = split_mixed_cluster(embeddings_of(list, group), split_floor, separation);
      if (!split) break;
      for (const std::size_t q : split->second) {
        const std::size_t turn = list[group[q]].first;
        // A later split may overwrite this: a turn whose windows leave in two different splits
        // ends with the later cluster number.
        if (turn < labels.size()) labels[turn] = next_cluster;
      }
      TAVIK_LOG_INFO(LOG_TARGET, "diarize: cluster {} carried a second voice; {} window(s) moved to cluster {}",
                     cluster, split->second.size(), next_cluster);
      ++next_cluster;
      std::vector<std::size_t> kept;
      for (const std::size_t q : split->first) kept.push_back(group[q]);
      group = std::move(kept);
    }
  }
  return next_cluster;
}

std::vector<MergeEntry> voice_entries(const SpanMap& spans, voiceprints::EmbeddingModel& model) {
  std::vector<MergeEntry> entries;
  for (const auto& [cluster, list] : spans) {
    const std::vector<std::int16_t> audio = voice_audio(list);
    // A cluster left out here or for want of an embedding has no key in the map merge_sound_alike
    // builds from these entries, so a lookup there can miss.
    if (audio.size() < MIN_VOICE_SAMPLES) continue;
    auto voice = voiceprints::encode_embedding(model, audio);
    if (!voice) continue;
    MergeEntry entry{.voice = std::move(*voice), .cluster = cluster, .windows = {}};
    for (const std::size_t p : top_isolated_spans(list, MERGE_SPANS)) {
      const auto voiced = read_again(list[p]);
      if (!voiced) continue;
      if (auto embedding = voiceprints::encode_embedding(model, voiced->samples)) {
        entry.windows.push_back(std::move(*embedding));
      }
    }
    if (entry.windows.size() < MIN_MERGE_WINDOWS) entry.windows.clear();
    entries.push_back(std::move(entry));
  }
  return entries;
}

std::map<std::uint32_t, std::uint32_t> merge_sound_alike(std::vector<MergeEntry> entries, std::uint32_t floor) {
  std::map<std::uint32_t, std::uint32_t> survivor;
  for (const MergeEntry& entry : entries) survivor[entry.cluster] = entry.cluster;
  floor = std::max<std::uint32_t>(floor, 1);
  // Each pass removes exactly one entry, so 5 entries with a floor of 3 merge at most twice.
  while (entries.size() > floor) {
    struct Candidate {
      std::size_t i = 0;
      std::size_t j = 0;
      float similarity = 0.0f;
    };
    std::optional<Candidate> best;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      for (std::size_t j = i + 1; j < entries.size(); ++j) {
        const auto& a = entries[i].voice;
        const auto& b = entries[j].voice;
        // Equal lengths are also what the averaging below relies on, since it indexes both voices
        // by the kept one's size.
        if (a.empty() || b.empty() || a.size() != b.size()) continue;
        const float s = voiceprints::dot_product(a, b);
        // Written so that a NaN similarity is skipped, never held.
        if (!(s >= SAME_VOICE_SIMILARITY)) continue;
        // On equal similarity the earlier pair stays. Testing this first also spares the window
        // check for a pair that could not win.
        if (best && !(s > best->similarity)) continue;
        // A pair that fails the window check is passed over, so the most similar voices do not
        // block the next best pair.
        if (clusters_sound_alike(entries[i].windows, entries[j].windows)) best = Candidate{i, j, s};
      }
    }
    if (!best) break;
    MergeEntry& kept = entries[best->i];
    MergeEntry& gone = entries[best->j];
    // Both sides weigh the same however many clusters they already hold: after A and B merge,
    // adding C gives C one half and A and B a quarter each.
    for (std::size_t k = 0; k < kept.voice.size(); ++k) kept.voice[k] = 0.5f * (kept.voice[k] + gone.voice[k]);
    kept.windows.insert(kept.windows.end(), gone.windows.begin(), gone.windows.end());
    // Clusters merged earlier must follow: if 3 went into 2 and 2 now goes into 0, both 2 and 3
    // end at 0.
    for (auto& [cluster, target] : survivor) {
      if (target == gone.cluster) target = kept.cluster;
    }
    // Must come last, because erasing shifts the later entries and the reference to the merged one
    // no longer names it.
    entries.erase(entries.begin() + static_cast<long>(best->j));
  }
  return survivor;
}

}  // namespace tavik::diarization
