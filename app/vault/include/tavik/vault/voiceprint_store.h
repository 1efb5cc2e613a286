#pragma once
// The enrolled voices as the speaker work changes them: the text form of a
// sample's vector, the identity and order of samples (a voice keeps at most
// MAX_KEYED_SAMPLES samples that name where they came from, its newest),
// the conversion of legacy vectors, deletion tombstones and removal
// markers, and the store operations on the open vault.
//
// Store operations change the record under the keys lock, release it and
// then save with save_vault_keys, which copies the record under the keys
// lock and seals the copy under the passphrase lock, one save at a time, so
// the file always ends up with the newest record. While
// the vault is locked they fail with VaultLocked and change nothing. A
// failed save leaves the change in memory for the next save.
//
// Thread contract: the record functions are pure; the store operations may
// run on any thread.

#include <compare>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/vault/decrypted_keys.h"
#include "tavik/vault/vault_files.h"
#include "tavik/vault/vault_state.h"
#include "tavik/vault/voiceprint.h"

namespace tavik::vault {

inline constexpr std::size_t MAX_KEYED_SAMPLES = 16;

// The values as 4-byte little-endian floats in standard base64.
std::string encode_sample_vector(std::span<const float> values);
// The reverse; none when the text is not standard base64 or its bytes are
// not a whole number of floats. An empty text is an empty vector.
std::optional<std::vector<float>> decode_sample_vector(std::string_view text);

SpeakerRef sample_ref(const Sample& sample);
SpeakerRef removed_ref(const Removed& marker);
// True when at least one of the four members is present.
bool is_keyed(const SpeakerRef& ref);
// Member by member (session, diarization_id, speaker, legacy): absent
// before present, texts by bytes, numbers by value.
std::strong_ordering compare_speaker_refs(const SpeakerRef& a, const SpeakerRef& b);

// Newest `at` first, ties by ref; then every unkeyed sample and the first
// MAX_KEYED_SAMPLES keyed ones stay.
void order_voice_samples(std::vector<Sample>& samples);
// Replaces every sample of the same ref (an unkeyed sample replaces the
// unkeyed ones), appends, and orders and caps the list.
void add_voice_sample(std::vector<Sample>& samples, Sample sample);
// Moves the legacy `vectors` then `vector` into samples of the current
// model numbered from one past the largest `legacy` already there, taken
// at the voice's creation time. A second run changes nothing.
void migrate_legacy_vectors(Voiceprint& voiceprint);

// The deletion tombstone of a voiceprint id: an existing one keeps the
// later of its time and `at`.
void record_voiceprint_tombstone(DecryptedKeys& keys, std::string_view voiceprint_id, std::int64_t at);
// Drops the first voiceprint of that id's samples of that ref (none when
// there is no such voice) and records the removal marker, keeping the
// later time of an existing one.
void remove_voice_sample(DecryptedKeys& keys, std::string_view voiceprint_id, const SpeakerRef& ref,
                         std::int64_t at);

// Removes every voiceprint with the id, records its tombstone at `now`
// and saves. Errors: VaultLocked, save_vault_keys's.
AppResult<void> delete_voiceprint_records(const Path& profile, VaultState& state, std::string_view voiceprint_id,
                                          std::int64_t now);
// remove_voice_sample on the open vault, then saves.
AppResult<void> detach_voice_samples(const Path& profile, VaultState& state, std::string_view voiceprint_id,
                                     const SpeakerRef& ref, std::int64_t now);

}  // namespace tavik::vault
