/*
 * Maintains the samples of a voiceprint along with the records of what was removed. A sample is
 * identified by its SpeakerRef, so adding replaces the sample with an equal ref, and removing
 * leaves a marker carrying that ref. The vector helpers work on data already in hand, while the
 * last two functions take the key lock, change the unlocked keys and then save the vault.
 */
#include "tavik/vault/voiceprint_store.h"

#include <algorithm>

#include "tavik/base/try.h"

namespace tavik::vault {

namespace {

// An absent value sorts before a present one, because false is less than true: nullopt against 0
// gives less, and two absent values are equal.
template <class X>
std::strong_ordering compare_member(const std::optional<X>& a, const std::optional<X>& b) {
  if (!a || !b) return static_cast<bool>(a) <=> static_cast<bool>(b);
  return *a <=> *b;
}

}  // namespace

SpeakerRef sample_ref(const Sample& sample) {
  return SpeakerRef{sample.session, sample.diarization_id, sample.speaker, sample.legacy};
}

SpeakerRef removed_ref(const Removed& marker) {
  return SpeakerRef{marker.session, marker.diarization_id, marker.speaker, marker.legacy};
}

bool is_keyed(const SpeakerRef& ref) { return ref.session || ref.diarization_id || ref.speaker || ref.legacy; }

std::strong_ordering compare_speaker_refs(const SpeakerRef& a, const SpeakerRef& b) {
  if (auto c = compare_member(a.session, b.session); c != 0) return c;
  if (auto c = compare_member(a.diarization_id, b.diarization_id); c != 0) return c;
  if (auto c = compare_member(a.speaker, b.speaker); c != 0) return c;
  return compare_member(a.legacy, b.legacy);
}

// Sorts newest first, with ties settled by ref, then cuts the tail. The cut relies on the sort,
// since it counts keyed samples from the front and drops those past the limit; unkeyed ones are
// neither counted nor dropped.
void order_voice_samples(std::vector<Sample>& samples) {
  std::stable_sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) {
    if (a.at != b.at) return a.at > b.at;
    return compare_speaker_refs(sample_ref(a), sample_ref(b)) < 0;
  });
  std::size_t keyed = 0;
  std::erase_if(samples, [&keyed](const Sample& sample) {
    if (!is_keyed(sample_ref(sample))) return false;
    return ++keyed > MAX_KEYED_SAMPLES;
  });
}

// The ref is copied out before the sample is moved. A new sample older than a full set of keyed
// ones is dropped again by the ordering step.
void add_voice_sample(std::vector<Sample>& samples, Sample sample) {
  const SpeakerRef ref = sample_ref(sample);
  std::erase_if(samples, [&ref](const Sample& stored) { return sample_ref(stored) == ref; });
  samples.push_back(std::move(sample));
  order_voice_samples(samples);
}

// Both old fields are emptied, so a second run finds nothing to do. Numbering continues after the
// highest legacy number in use: with 0 and 2 present, two vectors become 3 and 4.
void migrate_legacy_vectors(Voiceprint& voiceprint) {
  std::vector<std::vector<float>> taken = std::move(voiceprint.vectors);
  voiceprint.vectors.clear();
  if (!voiceprint.vector.empty()) taken.push_back(std::move(voiceprint.vector));
  voiceprint.vector.clear();
  if (taken.empty()) return;
  std::uint32_t base = 0;
  for (const Sample& sample : voiceprint.samples) {
    if (sample.legacy) base = std::max(base, *sample.legacy + 1);
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    Sample sample;
    sample.model = std::string(CURRENT_EMBEDDING_MODEL);
    sample.v = encode_sample_vector(taken[i]);
    sample.legacy = base + static_cast<std::uint32_t>(i);
    sample.at = voiceprint.created_at_unix_seconds;
    add_voice_sample(voiceprint.samples, std::move(sample));
  }
}

void record_voiceprint_tombstone(DecryptedKeys& keys, std::string_view voiceprint_id, std::int64_t at) {
  const auto found = std::find_if(keys.voice_deleted.begin(), keys.voice_deleted.end(),
                                  [&](const Tombstone& tombstone) { return tombstone.id == voiceprint_id; });
  if (found != keys.voice_deleted.end()) {
    // One tombstone per id, holding the latest time: 50 stored and 40 given stays 50.
    found->at = std::max(found->at, at);
    return;
  }
  keys.voice_deleted.push_back(Tombstone{std::string(voiceprint_id), at, std::nullopt, {}});
}

void remove_voice_sample(DecryptedKeys& keys, std::string_view voiceprint_id, const SpeakerRef& ref,
                         std::int64_t at) {
  const auto voice = std::find_if(keys.voiceprints.begin(), keys.voiceprints.end(),
                                  [&](const Voiceprint& voiceprint) { return voiceprint.id == voiceprint_id; });
  if (voice != keys.voiceprints.end()) {
    std::erase_if(voice->samples, [&ref](const Sample& sample) { return sample_ref(sample) == ref; });
  }
  const auto marker = std::find_if(keys.voice_removed.begin(), keys.voice_removed.end(), [&](const Removed& stored) {
    return stored.voice == voiceprint_id && removed_ref(stored) == ref;
  });
  // The marker is written even if the voiceprint or the sample was not found.
  if (marker != keys.voice_removed.end()) {
    marker->at = std::max(marker->at, at);
    return;
  }
  keys.voice_removed.push_back(
      Removed{std::string(voiceprint_id), ref.session, ref.diarization_id, ref.speaker, ref.legacy, at, {}});
}

AppResult<void> delete_voiceprint_records(const Path& profile, VaultState& state, std::string_view voiceprint_id,
                                          std::int64_t now) {
  {
    // This block ends the guard's life before save_vault_keys is called on the same state.
    auto keys = state.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    std::erase_if(keys.slot->voiceprints, [&](const Voiceprint& voiceprint) { return voiceprint.id == voiceprint_id; });
    record_voiceprint_tombstone(*keys.slot, voiceprint_id, now);
  }
  return save_vault_keys(profile, state);
}

AppResult<void> detach_voice_samples(const Path& profile, VaultState& state, std::string_view voiceprint_id,
                                     const SpeakerRef& ref, std::int64_t now) {
  {
    auto keys = state.lock_keys();
    if (!keys.slot) return std::unexpected(AppError::vault_locked());
    remove_voice_sample(*keys.slot, voiceprint_id, ref, now);
  }
  return save_vault_keys(profile, state);
}

}  // namespace tavik::vault
