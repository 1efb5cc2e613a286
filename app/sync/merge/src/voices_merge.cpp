/*
 * Merges two voices files in two stages. Grouping comes first: it joins voices with the same
 * contact, unites their samples and yields the redirects from folded ids to survivors.
 * finish_voices_merge then needs those redirects to move removal markers onto the surviving
 * voices, before it strikes the samples the markers cover and normalises the lists.
 */
#include "tavik/sync/merge/voices_merge.h"

#include <algorithm>
#include <map>
#include <utility>

#include "tavik/sync/merge/voices_canonical.h"
#include "tavik/sync/voice_merge_rules.h"
#include "tavik/vault/voiceprint_store.h"
#include "voice_kind.h"

namespace tavik::sync {

namespace detail {

namespace {

// The extra fields are gathered apart from the sample, because the held copy may be replaced while
// fields from all copies must be kept.
struct HeldSample {
  vault::Sample sample;
  Side side = Side::Local;
  json::Object extra;  // collected from every copy of the sample
};

// Lets speaker references key a map; two that compare as 0 count as the same sample.
struct RefLess {
  bool operator()(const vault::SpeakerRef& a, const vault::SpeakerRef& b) const {
    return vault::compare_speaker_refs(a, b) < 0;
  }
};

struct SidedRemoved {
  vault::Removed removed;
  Side side = Side::Local;
};

// Whether a newly met copy of a sample replaces the one held: the later
// one, on equal times the desktop's, on equal sides the smaller embedding.
bool replaces(const vault::Sample& sample, Side side, const HeldSample& held) {
  if (sample.at != held.sample.at) return sample.at > held.sample.at;
  if (side != held.side) return side == Side::Local;
  return sample.v < held.sample.v;
}

void add_removed(std::map<RemovalKey, SidedRemoved>& markers, vault::Removed entry, Side side,
                 const RedirectMap& redirects) {
  // The redirect comes before the key is built, so a marker set on a folded voice is filed with
  // its survivor's id.
  if (const auto winner = redirects.find(entry.voice); winner != redirects.end()) entry.voice = winner->second;
  RemovalKey key = removal_key(entry);
  const auto held = markers.find(key);
  if (held == markers.end()) {
    markers.emplace(std::move(key), SidedRemoved{std::move(entry), side});
    return;
  }
  SidedRemoved& old = held->second;
  const bool replace =
      entry.at > old.removed.at || (entry.at == old.removed.at && side == Side::Local && old.side == Side::Phone);
  // Built before the replacement below, which moves the entry away and overwrites the old marker.
  // The desktop's fields are the first argument whichever side arrives now, and the union goes
  // onto whichever marker stays.
  json::Object extra = side == Side::Local ? union_extra_fields(entry.extra, old.removed.extra)
                                           : union_extra_fields(old.removed.extra, entry.extra);
  if (replace) old = SidedRemoved{std::move(entry), side};
  old.removed.extra = std::move(extra);
}

}  // namespace

// Samples count as activity: a voice updated at 50 with a sample at 70 was last active at 70.
std::int64_t VoiceKind::last_activity(const Voice& voice) {
  std::int64_t last = voice.updated_at_unix_seconds.value_or(voice.created_at_unix_seconds);
  for (const vault::Sample& sample : voice.samples) last = std::max(last, sample.at);
  return last;
}

void VoiceKind::trim(Voice& voice, std::int64_t tombstone_at) {
  std::erase_if(voice.samples, [&](const vault::Sample& sample) { return sample.at <= tombstone_at; });
}

// Unites the members' samples by speaker reference and keeps one copy of each. With the same
// reference at 10 on the desktop and 12 on the phone, the phone's sample stays, carrying the extra
// fields of both. Unlike for tags and contacts, the update time stays the copy's own.
void VoiceKind::absorb(Voice& copy, const std::vector<const Candidate<VoiceKind>*>& members) {
  std::map<vault::SpeakerRef, HeldSample, RefLess> united;
  for (const Candidate<VoiceKind>* member : members) {
    copy.created_at_unix_seconds = std::min(copy.created_at_unix_seconds, member->record.created_at_unix_seconds);
    for (const vault::Sample& sample : member->record.samples) {
      const auto [held, inserted] =
          united.try_emplace(vault::sample_ref(sample), HeldSample{sample, member->side, sample.extra});
      if (inserted) continue;
      // For a field name present in several copies the first value met stays, even if a later copy
      // replaces the sample.
      for (const auto& [name, value] : sample.extra) held->second.extra.try_emplace(name, value);
      if (replaces(sample, member->side, held->second)) {
        held->second.sample = sample;
        held->second.side = member->side;
      }
    }
  }
  // The list is rebuilt from the members alone, so the copy's own samples survive only through a
  // member that holds them.
  copy.samples.clear();
  copy.samples.reserve(united.size());
  for (auto& [key, held] : united) {
    held.sample.extra = std::move(held.extra);
    copy.samples.push_back(std::move(held.sample));
  }
}

GroupMergeResult<VoicesFile> finish_voices_merge(const VoicesFile& local, const VoicesFile& phone,
                                                 GroupedRecords<VoiceKind> grouped) {
  std::map<RemovalKey, SidedRemoved> sided;
  for (const vault::Removed& entry : local.removed) add_removed(sided, entry, Side::Local, grouped.redirects);
  for (const vault::Removed& entry : phone.removed) add_removed(sided, entry, Side::Phone, grouped.redirects);
  RemovalMarkers markers;
  // The sides served only to settle ties and are dropped here.
  for (auto& [key, entry] : sided) markers.emplace_hint(markers.end(), key, std::move(entry.removed));

  GroupMergeResult<VoicesFile> result;
  VoicesFile& merged = result.merged;
  merged.voices = std::move(grouped.live);
  for (Voice& voice : merged.voices) {
    // Runs after the grouping, so samples brought in from a folded voice are tested under the
    // survivor's id. A voice left without samples stays in the list.
    std::erase_if(voice.samples,
                  [&](const vault::Sample& sample) { return !sample_outlives_removal(markers, voice.id, sample); });
  }
  merged.removed.reserve(markers.size());
  // Moves the markers out, so this must follow the sample check above, which still reads them.
  for (auto& [key, entry] : markers) merged.removed.push_back(std::move(entry));
  merged.deleted = tombstone_list(grouped.tombstones);
  merged.schema_version = merged_schema_version(local.schema_version, phone.schema_version);
  merged.extra = union_extra_fields(local.extra, phone.extra);
  normalize_voices_file(merged);
  split_redirects(grouped, result);
  return result;
}

}  // namespace detail

GroupMergeResult<VoicesFile> merge_voices(const VoicesFile& local, const VoicesFile& phone) {
  return detail::merge_voices_with(local, phone, detail::group_indexed<detail::VoiceKind>);
}

}  // namespace tavik::sync
