/*
 * Applies the outcome of speaker work to a session manifest. The apply functions change a manifest
 * in memory and know nothing of storage; the rewrite functions hand them to the manifest update as
 * a callback and return its result. Lists tied to clusters are first cut down to the clusters that
 * still exist, then extended with the new entries.
 */
#include "tavik/recording/manifest_changes.h"

#include <algorithm>

#include "tavik/recording/mapped_clusters.h"

namespace tavik::recording {
namespace {

// Serves the lists whose entries carry a cluster_id; the mixed clusters are bare numbers and need
// their own accessor.
template <class T>
void keep_current(std::vector<T>& list, const std::set<std::uint32_t>& current) {
  retain_mapped_clusters(list, current, [](const T& entry) { return entry.cluster_id; });
}

}  // namespace

void apply_mixed_clusters(SessionManifest& manifest, const std::set<std::uint32_t>& current_clusters,
                          const std::vector<std::uint32_t>& new_mixed, std::optional<float> separation) {
  retain_mapped_clusters(manifest.mixed_clusters, current_clusters, [](std::uint32_t cluster) { return cluster; });
  // New clusters are appended after the pruning and are not checked against the current set. With
  // current {1, 2}, stored {1, 3} and new {2}, cluster 3 goes and {1, 2} remains.
  manifest.mixed_clusters.insert(manifest.mixed_clusters.end(), new_mixed.begin(), new_mixed.end());
  manifest.speaker_separation = separation;
}

void apply_enrolled_label(SessionManifest& manifest, const EnrolledLabel& label) {
  // Removing any earlier label first leaves one entry for this cluster, placed last. The new entry
  // is built from scratch, so nothing of the old label carries over.
  std::erase_if(manifest.speaker_map,
                [&](const SpeakerLabel& existing) { return existing.cluster_id == label.cluster_id; });
  SpeakerLabel enrolled;
  enrolled.cluster_id = label.cluster_id;
  enrolled.display_name = label.display_name;
  enrolled.email = label.email;
  enrolled.voiceprint_id = label.voiceprint_id;
  enrolled.contact_id = label.contact_id;
  manifest.speaker_map.push_back(std::move(enrolled));
}

void apply_diarization_result(SessionManifest& manifest, const DiarizationResult& result) {
  keep_current(manifest.cluster_sides, result.current_clusters);
  manifest.cluster_sides.insert(manifest.cluster_sides.end(), result.sides.begin(), result.sides.end());
  // Spans measured on the older wall-clock timeline cannot sit beside the
  // new ones: without the flag they all go.
  if (manifest.sample_spans_on_audio_timeline) {
    keep_current(manifest.cluster_sample_spans, result.current_clusters);
  } else {
    manifest.cluster_sample_spans.clear();
  }
  manifest.cluster_sample_spans.insert(manifest.cluster_sample_spans.end(), result.spans.begin(), result.spans.end());
  // Set only after the branch above has read it; set earlier, it would let the old spans pass as
  // current.
  manifest.sample_spans_on_audio_timeline = true;
  keep_current(manifest.speaker_map, result.current_clusters);
  manifest.interrupted = false;
  // A count is stored only when both its source and the number found are known. Otherwise the
  // previous one is removed, so that it does not describe an older run.
  if (result.source && result.found) {
    manifest.diarize_count = DiarizeCount{*result.source, result.requested, *result.found};
  } else {
    manifest.diarize_count.reset();
  }
}

ManifestResult<void> rewrite_manifest_for_speakers(LoadedSession& session,
                                                   const std::set<std::uint32_t>& current_clusters,
                                                   const std::vector<std::uint32_t>& new_mixed,
                                                   std::optional<float> separation) {
  return update_manifest(session, [&](SessionManifest& manifest) {
    apply_mixed_clusters(manifest, current_clusters, new_mixed, separation);
  });
}

ManifestResult<void> rewrite_manifest_for_speakers_2(LoadedSession& session, const EnrolledLabel& label) {
  return update_manifest(session, [&](SessionManifest& manifest) { apply_enrolled_label(manifest, label); });
}

ManifestResult<void> rewrite_manifest_for_speakers_3(LoadedSession& session, const DiarizationResult& result) {
  return update_manifest(session, [&](SessionManifest& manifest) { apply_diarization_result(manifest, result); });
}

}  // namespace tavik::recording
