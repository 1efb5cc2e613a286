/*
 * Turns each usable match into a renumbered copy of a label, in match order. The manifest is only
 * read, and a match may yield nothing, so the result can be shorter than the list of matches.
 */
#include "carried_labels.h"

#include <algorithm>

namespace tavik::diarization {

std::vector<recording::SpeakerLabel> labels_heard_again(const recording::SessionManifest& manifest,
                                                        const std::vector<transcript::SpeakerMatch>& matches,
                                                        const std::set<std::uint32_t>& kept,
                                                        const std::vector<std::uint32_t>& new_ids) {
  std::vector<recording::SpeakerLabel> carried;
  for (const transcript::SpeakerMatch& match : matches) {
    if (kept.contains(match.earlier) || std::ranges::find(new_ids, match.later) == new_ids.end()) continue;
    const auto label = std::ranges::find_if(manifest.speaker_map, [&](const recording::SpeakerLabel& entry) {
      return entry.cluster_id == match.earlier && !entry.match_confidence;
    });
    if (label == manifest.speaker_map.end()) continue;
    // The name and the rest of the entry travel unchanged; only the number differs. A match of
    // earlier 2 with later 5 yields a copy of label 2 under 5.
    recording::SpeakerLabel moved = *label;
    moved.cluster_id = match.later;
    carried.push_back(std::move(moved));
  }
  return carried;
}

}  // namespace tavik::diarization
