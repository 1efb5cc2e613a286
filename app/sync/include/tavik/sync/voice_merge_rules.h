#pragma once
// Two rules of the two-way merge of voice records with a phone:
// - a voice sample stays unless a removal marker for the same sample is at
//   least as recent (a removal and a sample of the same second resolve to
//   the removal);
// - a voiceprint linked to a removed contact leaves the vault, and the time
//   of its voice tombstone is never earlier than its own last change.
//
// All functions are pure and may be called from any thread.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavik/vault/voiceprint.h"

namespace tavik::sync {

// A removal marker's key: the voice and the four members naming the
// sample. An absent member equals only an absent member.
struct RemovalKey {
  std::string voice;
  std::optional<std::string> session;
  std::optional<std::string> diarization_id;
  std::optional<std::uint32_t> speaker;
  std::optional<std::uint32_t> legacy;
  auto operator<=>(const RemovalKey&) const = default;
  bool operator==(const RemovalKey&) const = default;
};

using RemovalMarkers = std::map<RemovalKey, vault::Removed>;

RemovalKey removal_key(const vault::Removed& marker);

// True when the sample of voice `voice_id` stays: no marker has its key, or
// the sample's "at" is strictly later than the marker's.
bool sample_outlives_removal(const RemovalMarkers& markers, std::string_view voice_id, const vault::Sample& sample);

// Contact id to the time (unix seconds) it was removed.
using RemovedContacts = std::map<std::string, std::int64_t, std::less<>>;
// Voiceprint id and the time of its tombstone.
using PrunedVoiceprints = std::vector<std::pair<std::string, std::int64_t>>;

// True when the voiceprint stays (no contact, or one not removed).
// Otherwise appends (its id, the latest of the contact's removal time, its
// update time or else its creation time, and its samples' times) to
// `pruned` and returns false.
bool prune_voiceprint_of_removed_contact(const RemovedContacts& removed, PrunedVoiceprints& pruned,
                                         const vault::Voiceprint& voiceprint);

}  // namespace tavik::sync
