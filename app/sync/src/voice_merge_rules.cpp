#include "tavik/sync/voice_merge_rules.h"

#include <algorithm>

namespace tavik::sync {

RemovalKey removal_key(const vault::Removed& marker) {
  return RemovalKey{marker.voice, marker.session, marker.diarization_id, marker.speaker, marker.legacy};
}

bool sample_outlives_removal(const RemovalMarkers& markers, std::string_view voice_id, const vault::Sample& sample) {
  const RemovalKey key{std::string(voice_id), sample.session, sample.diarization_id, sample.speaker, sample.legacy};
  const auto found = markers.find(key);
  if (found == markers.end()) return true;
  return sample.at > found->second.at;
}

bool prune_voiceprint_of_removed_contact(const RemovedContacts& removed, PrunedVoiceprints& pruned,
                                         const vault::Voiceprint& voiceprint) {
  if (!voiceprint.contact_id) return true;
  const auto contact = removed.find(*voiceprint.contact_id);
  if (contact == removed.end()) return true;
  std::int64_t last_change = voiceprint.updated_at_unix_seconds.value_or(voiceprint.created_at_unix_seconds);
  for (const vault::Sample& sample : voiceprint.samples) last_change = std::max(last_change, sample.at);
  pruned.emplace_back(voiceprint.id, std::max(contact->second, last_change));
  return false;
}

}  // namespace tavik::sync
