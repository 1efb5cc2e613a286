#pragma once
// The enrolled voices of the key vault: voiceprints, their samples, and the
// markers of samples removed from a voice. Members this version does not
// name are kept in `extra` and written back after the known ones, in name
// order, so records written by a newer version or by a phone survive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::vault {

// One embedding taken from one speaker of one session.
struct Sample {
  std::optional<std::string> session;         // the session id
  std::optional<std::string> diarization_id;  // the diarization run of that session
  std::optional<std::uint32_t> speaker;       // the speaker number in that session
  std::optional<std::uint32_t> legacy;
  std::string model;    // id of the embedding model that produced `v`
  std::string v;        // 32-bit little-endian floats in standard base64
  std::int64_t at = 0;  // unix seconds when the sample was taken
  json::Object extra;
  bool operator==(const Sample&) const = default;
};

// A sample removed from a voice.
struct Removed {
  std::string voice;  // the voiceprint id
  std::optional<std::string> session;
  std::optional<std::string> diarization_id;
  std::optional<std::uint32_t> speaker;
  std::optional<std::uint32_t> legacy;
  std::int64_t at = 0;  // unix seconds of the removal
  json::Object extra;
  bool operator==(const Removed&) const = default;
};

// Where a voice sample came from. Its members stand among those of a
// `Sample` or a `Removed` (no object of its own); each is none when absent
// or null.
struct SpeakerRef {
  std::optional<std::string> session;
  std::optional<std::string> diarization_id;
  std::optional<std::uint32_t> speaker;
  std::optional<std::uint32_t> legacy;
  bool operator==(const SpeakerRef&) const = default;
};

// Takes the speaker reference's members out of the members an object held
// aside (in document order), leaving the rest for its catch-all map. A
// second member of one name fails with "duplicate field `legacy`", a wrong
// value with "invalid type: integer `12`, expected a string" or "invalid
// value: integer `-1`, expected u32". Errors carry no position; the object's
// reader places them after its closing brace.
json::Result<SpeakerRef> deserialize_speaker_ref(json::HeldMembers& held);

// "struct Voiceprint": `id`, `display_name` and `created_at_unix_seconds`
// required (in that order); the three embedding shapes read side by side
// and kept as they are; unknown members kept in `extra`.
struct Voiceprint {
  std::string id;
  std::string display_name;
  std::optional<std::string> email;
  // Embedding entries are any JSON number taken as the nearest 32-bit float;
  // one beyond the 32-bit range is refused ("invalid value: floating point
  // `1e39`, expected f32"), so every value read is finite.
  std::vector<float> vector;                // an embedding
  std::vector<std::vector<float>> vectors;  // further embeddings
  std::vector<Sample> samples;
  std::int64_t created_at_unix_seconds = 0;
  std::optional<std::int64_t> updated_at_unix_seconds;
  std::vector<std::string> session_ids;
  std::optional<std::string> contact_id;
  json::Object extra;
  bool operator==(const Voiceprint&) const = default;
};

const json::Record<Voiceprint>& json_record(json::Tag<Voiceprint>);

// Reads a voiceprint's sample list at the reader's position: an array of
// sample objects, `model`, `v` and `at` required, the speaker reference
// taken from the rest and every other member kept in the sample's `extra`.
json::Result<std::vector<Sample>> deserialize_voice_sample(json::Reader& reader);

// Reads a list of removed-sample markers at the reader's place ("expected a
// sequence"; each an object, "expected struct Removed").
json::Result<std::vector<Removed>> deserialize_voice_removed(json::Reader& reader);

// Reads the key vault's `voiceprints` list at the reader's position (just
// after the member's colon): an array (else "invalid type: ..., expected a
// sequence") of voiceprint objects; the first bad one fails the list.
json::Result<std::vector<Voiceprint>> deserialize_voiceprints(json::Reader& reader);

// The text a write fails with when an embedding holds a NaN or an infinity:
// the writer would put null there and the reader refuses null, so the
// whole vault could no longer be opened.
inline constexpr std::string_view NON_FINITE_EMBEDDING_MESSAGE = "a voiceprint embedding holds a non-finite value";

// The speaker-embedding model whose vectors the speaker work compares.
inline constexpr std::string_view CURRENT_EMBEDDING_MODEL = "wespeaker-voxceleb-resnet34-LM";

// The voiceprint's stored vectors of CURRENT_EMBEDDING_MODEL, in sample
// order, each decoded from its base64 text into little-endian 32-bit
// floats. Samples of other models, text that is not base64 and data whose
// length is not a whole number of floats are left out.
std::vector<std::vector<float>> current_model_vectors(const Voiceprint& voiceprint);

}  // namespace tavik::vault

namespace tavik::json {

template <>
struct Codec<vault::Sample> {
  static Status read(Reader& reader, vault::Sample& out);
  static Status read_value(const Value& value, vault::Sample& out, ValueMode mode);
  static void write(Writer& writer, const vault::Sample& value);
};

template <>
struct Codec<vault::Removed> {
  static Status read(Reader& reader, vault::Removed& out);
  static Status read_value(const Value& value, vault::Removed& out, ValueMode mode);
  static void write(Writer& writer, const vault::Removed& value);
};

}  // namespace tavik::json
