#pragma once
// The voice kind of the shared merge procedure, and the voices merge with a
// chosen grouping (tests compare the pair-by-pair rule with the index).

#include <cstdint>
#include <string>
#include <vector>

#include "group_merge_engine.h"
#include "tavik/sync/merge/voices_merge.h"

namespace tavik::sync::detail {

struct VoiceKind {
  using Record = Voice;
  // A folded voice's tombstone names no survivor: the redirect maps carry
  // that link.
  static constexpr bool TOMBSTONE_INTO = false;
  static std::int64_t last_activity(const Voice& voice);
  // Drops the samples not newer than the tombstone.
  static void trim(Voice& voice, std::int64_t tombstone_at);
  static std::int64_t winner_time(const Voice& voice) { return voice.updated_at_unix_seconds.value_or(0); }
  static void match_keys(const Voice& voice, std::vector<std::string>& keys) {
    if (voice.contact_id) keys.push_back("c" + *voice.contact_id);
  }
  static bool matches(const Voice& a, const Voice& b) {
    return a.contact_id.has_value() && b.contact_id.has_value() && *a.contact_id == *b.contact_id;
  }
  static void absorb(Voice& copy, const std::vector<const Candidate<VoiceKind>*>& members);
};

// Everything after the grouping: removal markers, pruning, file fields,
// canonical form, redirects.
GroupMergeResult<VoicesFile> finish_voices_merge(const VoicesFile& local, const VoicesFile& phone,
                                                 GroupedRecords<VoiceKind> grouped);

template <class Grouping>
GroupMergeResult<VoicesFile> merge_voices_with(const VoicesFile& local, const VoicesFile& phone, Grouping&& grouping) {
  return finish_voices_merge(
      local, phone, merge_groups<VoiceKind>(local.voices, local.deleted, phone.voices, phone.deleted, grouping));
}

}  // namespace tavik::sync::detail
