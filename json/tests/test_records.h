/*
 * Declares small aggregate records and enums for the JSON tests, with one descriptor function for
 * each. The overloads of json_enum, json_record and json_tagged are told apart by the Tag type
 * they take, so a test can hand a value to the JSON functions without naming its descriptor. Each
 * record has a defaulted operator==, which lets a round-trip test compare a whole record, nested
 * ones included, in one step.
 */
#pragma once
// Small records that exercise every rule of the record layer.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "tavik/json/json.h"

namespace tavik::json::testing {

enum class Track : std::uint8_t { Mic, System };
enum class Source : std::uint8_t { Typed, Voiceprints, Expected };
enum class Mode : std::uint8_t { Disabled, Always, Unknown };

// Three required members, object and array forms.
struct Word {
  std::string text;
  std::uint32_t start_ms = 0;
  std::uint32_t end_ms = 0;
  bool operator==(const Word&) const = default;
};

// Optional members with and without a default in the array form.
struct Count {
  Source source = Source::Typed;
  // Written as null when empty, unlike Chunk::expected_speakers, which is left out.
  std::optional<std::uint32_t> requested;
  std::uint32_t found = 0;
  bool operator==(const Count&) const = default;
};

// Keeps unknown members; every write rule.
struct Chunk {
  std::uint32_t index = 0;
  std::int64_t started_at_unix_seconds = 0;
  std::optional<std::int64_t> ended_at_unix_seconds;
  std::filesystem::path mic_wav_relative;
  std::string system_wav_relative;
  bool mic_voice_processed = false;
  bool single_local_speaker = true;
  // Left out of the output when empty; a present 0 is still written.
  std::optional<std::uint32_t> expected_speakers;
  // Left out when empty, while windows and words are written as [].
  std::vector<std::string> sent_ids;
  std::optional<float> separation;
  Track track = Track::Mic;
  Mode mode = Mode::Disabled;
  // Each pair is written as a two-element array, such as [1,2].
  std::vector<std::pair<std::uint32_t, std::uint32_t>> windows;
  std::optional<Count> count;
  std::vector<Word> words;
  // Written after the declared members, with its keys in byte order.
  Object extra;
  bool operator==(const Chunk&) const = default;
};

// The catch-all in the middle, a read-only older key, a map member.
struct Prefs {
  std::uint32_t schema_version = 5;
  Object extra;
  std::optional<std::string> name;
  std::vector<std::string> order;
  std::uint8_t tolerance = 65;
  // Left out of the output when empty.
  std::map<std::string, Word> by_host;
  // Accepted on reading but not written, so a changed value does not survive a write.
  float zoom = 1.0f;
  std::string id;
  bool operator==(const Prefs&) const = default;
};

// Refuses unknown keys.
struct Strict {
  std::string a;
  std::optional<double> b;
  bool operator==(const Strict&) const = default;
};

// An internally tagged enum.
struct HasTag {
  std::string tag_id;
  bool operator==(const HasTag&) const = default;
};
struct Both {
  std::vector<std::string> children;
  std::int32_t weight = 0;
  bool operator==(const Both&) const = default;
};
// Has no members, so its written form holds the tag alone: {"type":"never"}.
struct Never {
  bool operator==(const Never&) const = default;
};
using Condition = std::variant<HasTag, Both, Never>;

struct Rule {
  std::string name;
  std::vector<Condition> conditions;
  bool operator==(const Rule&) const = default;
};

const UnitEnum<Track>& json_enum(Tag<Track>);
const UnitEnum<Source>& json_enum(Tag<Source>);
const UnitEnum<Mode>& json_enum(Tag<Mode>);
const Record<Word>& json_record(Tag<Word>);
const Record<Count>& json_record(Tag<Count>);
const Record<Chunk>& json_record(Tag<Chunk>);
const Record<Prefs>& json_record(Tag<Prefs>);
const Record<Strict>& json_record(Tag<Strict>);
const Record<HasTag>& json_record(Tag<HasTag>);
const Record<Both>& json_record(Tag<Both>);
const Record<Never>& json_record(Tag<Never>);
const TaggedEnum<Condition>& json_tagged(Tag<Condition>);
const Record<Rule>& json_record(Tag<Rule>);

}  // namespace tavik::json::testing
