#pragma once
// The changes diarization and speaker management make to a manifest, each
// applied by update_manifest to the manifest as read from disk.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tavik/recording/manifest_files.h"
#include "tavik/recording/manifest_record.h"

namespace tavik::recording {

// After a repeated diarization: mixed clusters that still exist, then the
// new ones; the separation value replaced.
void apply_mixed_clusters(SessionManifest& manifest, const std::set<std::uint32_t>& current_clusters,
                          const std::vector<std::uint32_t>& new_mixed, std::optional<float> separation);

// Enrolment of a cluster's voice: every label of the cluster replaced by one.
struct EnrolledLabel {
  std::uint32_t cluster_id = 0;
  std::string display_name;
  std::optional<std::string> email;
  std::string voiceprint_id;
  std::string contact_id;
};
void apply_enrolled_label(SessionManifest& manifest, const EnrolledLabel& label);

// A diarization result: sides, sample spans (now on the audio timeline) and
// labels of clusters that still exist, the new sides and spans appended,
// the session no longer interrupted, and the speaker count recorded when
// both a source and a found count are known.
struct DiarizationResult {
  std::set<std::uint32_t> current_clusters;
  std::vector<ClusterSide> sides;
  std::vector<ClusterSampleSpan> spans;
  std::optional<DiarizeSource> source;
  std::optional<std::uint32_t> requested;
  std::optional<std::uint32_t> found;
};
void apply_diarization_result(SessionManifest& manifest, const DiarizationResult& result);

// The three updates as finalize and speaker management call them.
ManifestResult<void> rewrite_manifest_for_speakers(LoadedSession& session,
                                                   const std::set<std::uint32_t>& current_clusters,
                                                   const std::vector<std::uint32_t>& new_mixed,
                                                   std::optional<float> separation);
ManifestResult<void> rewrite_manifest_for_speakers_2(LoadedSession& session, const EnrolledLabel& label);
ManifestResult<void> rewrite_manifest_for_speakers_3(LoadedSession& session, const DiarizationResult& result);

}  // namespace tavik::recording
