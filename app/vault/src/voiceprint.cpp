/*
 * Reads and writes voiceprints, their samples and removed markers as JSON, carrying members it
 * doesn't know in an extra map. A speaker reference has no object of its own in the JSON; its keys
 * lie among those of the sample or marker. Reading therefore takes two steps: a record fills the
 * object's own fields and holds the other members aside, then finish splits those into the
 * reference and the extras. Writing needs one step, from a second record over the finished type.
 * Embeddings go through their own codecs, which keep non-finite numbers out in both directions.
 */
#include "tavik/vault/voiceprint.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace tavik::vault {

namespace {

// The position in this array is the case number in deserialize_speaker_ref, with the last key
// handled by default. A new or moved key needs the switch changed with it.
constexpr std::string_view SPEAKER_REF_KEYS[] = {"session", "diarization_id", "speaker", "legacy"};

// X is deduced from the target member, so one call form serves members of different types.
template <class X>
json::Status read_ref_member(const json::Value& value, std::optional<X>& out) {
  return json::Codec<std::optional<X>>::read_value(value, out, json::ValueMode::Value);
}

}  // namespace

// Takes the reference's members out of held and leaves the others there in their order: from
// speaker, note, session it reads speaker and session and leaves note. After an error held may
// contain moved-from members, so the caller must not go on using it.
json::Result<SpeakerRef> deserialize_speaker_ref(json::HeldMembers& held) {
  SpeakerRef ref;
  bool seen[std::size(SPEAKER_REF_KEYS)] = {};
  json::HeldMembers rest;
  rest.reserve(held.size());
  for (auto& member : held) {
    const auto* key = std::find(std::begin(SPEAKER_REF_KEYS), std::end(SPEAKER_REF_KEYS), member.first);
    if (key == std::end(SPEAKER_REF_KEYS)) {
      rest.push_back(std::move(member));
      continue;
    }
    const std::size_t index = static_cast<std::size_t>(key - std::begin(SPEAKER_REF_KEYS));
    // A key given twice is an error; neither the first nor the last value wins.
    if (seen[index]) return std::unexpected(json::Error(json::duplicate_field_message(member.first)));
    seen[index] = true;
    switch (index) {
      case 0: TRY(read_ref_member(member.second, ref.session)); break;
      case 1: TRY(read_ref_member(member.second, ref.diarization_id)); break;
      case 2: TRY(read_ref_member(member.second, ref.speaker)); break;
      default: TRY(read_ref_member(member.second, ref.legacy)); break;
    }
  }
  // Replaced only after the loop, which still walks over held by reference until then.
  held = std::move(rest);
  return ref;
}

namespace {

// What the readers of a sample and of a removed marker take from the
// object itself; the speaker reference and the catch-all map come from the
// members held aside, after the object's own checks.
struct SampleFields {
  std::string model;
  std::string v;
  std::int64_t at = 0;
  // Reference keys and unknown keys are mixed in here until finish separates them.
  json::HeldMembers held;
};

// Has voice where a sample has model and v; the rest is treated alike.
struct RemovedFields {
  std::string voice;
  std::int64_t at = 0;
  json::HeldMembers held;
};

// The four reference keys are deliberately not fields here, so they land in held with the unknown
// ones. The record is built on the first call and shared afterwards; C++ makes that initialization
// thread-safe.
const json::Record<SampleFields>& sample_read_record() {
  static const json::Record<SampleFields> record("Sample", {
                                                               json::field<&SampleFields::model>("model"),
                                                               json::field<&SampleFields::v>("v"),
                                                               json::field<&SampleFields::at>("at"),
                                                               json::held_aside<&SampleFields::held>(),
                                                           });
  return record;
}

const json::Record<RemovedFields>& removed_read_record() {
  static const json::Record<RemovedFields> record("Removed", {
                                                                 json::field<&RemovedFields::voice>("voice"),
                                                                 json::field<&RemovedFields::at>("at"),
                                                                 json::held_aside<&RemovedFields::held>(),
                                                             });
  return record;
}

// T must have the four members under the same names as SpeakerRef; Sample and Removed both do.
template <class T>
void set_ref(T& out, SpeakerRef ref) {
  out.session = std::move(ref.session);
  out.diarization_id = std::move(ref.diarization_id);
  out.speaker = ref.speaker;
  out.legacy = ref.legacy;
}

json::Status finish(SampleFields fields, Sample& out) {
  // Has to come before the extras are collected, because it removes the reference's members from
  // held. In the other order a speaker member would also land in extra and be written twice. If it
  // fails, out hasn't been changed yet.
  set_ref(out, TRY(deserialize_speaker_ref(fields.held)));
  out.model = std::move(fields.model);
  out.v = std::move(fields.v);
  out.at = fields.at;
  out.extra = json::collect_extra_members(std::move(fields.held));
  return {};
}

json::Status finish(RemovedFields fields, Removed& out) {
  // The same order as for a sample, for the same reason: what is left in held afterwards becomes
  // extra.
  set_ref(out, TRY(deserialize_speaker_ref(fields.held)));
  out.voice = std::move(fields.voice);
  out.at = fields.at;
  out.extra = json::collect_extra_members(std::move(fields.held));
  return {};
}

// The speaker reference is read after the object's closing brace, so its
// errors are placed there.
template <class Fields, class T>
json::Status read_flattened(const json::Record<Fields>& record, json::Reader& reader, T& out) {
  Fields fields;
  TRY(record.read(reader, fields));
  // The error from finish has no position, so its message is wrapped in a new one that the reader
  // places.
  if (auto done = finish(std::move(fields), out); !done) return std::unexpected(reader.error(done.error().message()));
  return {};
}

// The counterpart for a value already parsed. There is no reader to take a position from, so the
// error of finish is passed on as it is.
template <class Fields, class T>
json::Status read_flattened_value(const json::Record<Fields>& record, const json::Value& value, T& out,
                                  json::ValueMode mode) {
  Fields fields;
  TRY(record.read_value(value, fields, mode));
  return finish(std::move(fields), out);
}

// Works on Sample itself, where the reference's members are ordinary fields. Those without a value
// are left out and not written as null. The unknown members follow last.
const json::Record<Sample>& sample_write_record() {
  static const json::Record<Sample> record("Sample",
                                           {
                                               json::field<&Sample::session>("session").omit_none(),
                                               json::field<&Sample::diarization_id>("diarization_id").omit_none(),
                                               json::field<&Sample::speaker>("speaker").omit_none(),
                                               json::field<&Sample::legacy>("legacy").omit_none(),
                                               json::field<&Sample::model>("model"),
                                               json::field<&Sample::v>("v"),
                                               json::field<&Sample::at>("at"),
                                               json::extra<&Sample::extra>(),
                                           });
  return record;
}

// Differs from the sample's order in that voice stands before the reference's keys.
const json::Record<Removed>& removed_write_record() {
  static const json::Record<Removed> record("Removed",
                                            {
                                                json::field<&Removed::voice>("voice"),
                                                json::field<&Removed::session>("session").omit_none(),
                                                json::field<&Removed::diarization_id>("diarization_id").omit_none(),
                                                json::field<&Removed::speaker>("speaker").omit_none(),
                                                json::field<&Removed::legacy>("legacy").omit_none(),
                                                json::field<&Removed::at>("at"),
                                                json::extra<&Removed::extra>(),
                                            });
  return record;
}

// False for NaN as well as for both infinities; an empty list passes.
bool all_finite(const std::vector<float>& values) {
  for (const float value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// One embedding entry: any JSON number, taken as the nearest 32-bit float.
// A number beyond the 32-bit range is refused where it stands: kept as an
// infinity it could never be written again (the writer refuses non-finite
// embeddings), so every later vault write would fail.
struct EmbeddingEntry {
  static constexpr std::string_view EXPECTED = "f32";
  static json::Status read(json::Reader& reader, float& out) {
    const int c = reader.peek();
    // A JSON number can start only with a minus sign or a digit, so a quoted "1.5" or a null is
    // reported as a wrong type before any number is read.
    if (c != '-' && (c < '0' || c > '9')) return std::unexpected(reader.invalid_type(EXPECTED));
    const json::Number number = TRY(reader.read_number());
    // The largest 32-bit float is about 3.4e38, so 1e39 becomes infinity and is refused below. A
    // tiny number such as 1e-60 rounds to zero and is accepted.
    out = json::detail::float_from(number);
    if (std::isinf(out)) {
      return std::unexpected(reader.error(json::invalid_value_message(json::found_number(number), EXPECTED)));
    }
    return {};
  }
  static json::Status read_value(const json::Value& value, float& out, json::ValueMode mode) {
    TRY(json::Codec<float>::read_value(value, out, mode));
    // The same limit as in read, needed here too because a parsed value can hold a number that
    // only overflows on the way to 32 bits.
    if (std::isinf(out)) {
      return std::unexpected(json::Error(json::invalid_value_message(json::found_value(value), EXPECTED)));
    }
    return {};
  }
  static void write(json::Writer& writer, float value) { writer.f32(value); }
};

// An embedding: its entries as above; a write fails on a non-finite value
// instead of writing null.
struct Embedding {
  using List = std::vector<float>;
  static json::Status read(json::Reader& reader, List& out) {
    if (reader.peek() != '[') return std::unexpected(reader.invalid_type("a sequence"));
    TRY(reader.enter());
    reader.bump();
    // Entries are appended, so whatever out held before has to go first. An entry is added before
    // it is read, which means that after an error the list ends in an unfinished one and isn't to
    // be used.
    out.clear();
    bool first = true;
    while (TRY(reader.next_element(first))) TRY(EmbeddingEntry::read(reader, out.emplace_back()));
    reader.end_array();
    reader.leave();
    return {};
  }
  static json::Status read_value(const json::Value& value, List& out, json::ValueMode mode) {
    if (!value.is_array()) {
      return std::unexpected(json::Error(json::invalid_type_message(json::found_value(value), "a sequence")));
    }
    out.clear();
    for (const json::Value& element : value.as_array())
      TRY(EmbeddingEntry::read_value(element, out.emplace_back(), mode));
    return {};
  }
  static void write(json::Writer& writer, const List& value) {
    // The whole list is tested before its first entry is written, so one NaN among hundreds of
    // good values is enough to fail the write.
    if (!all_finite(value)) writer.fail(std::string(NON_FINITE_EMBEDDING_MESSAGE));
    json::Codec<List>::write(writer, value);
  }
};

// Hands each inner list to Embedding, so the range limit on reading and the refusal of non-finite
// values on writing hold for nested lists too.
struct EmbeddingList {
  using List = std::vector<std::vector<float>>;
  static json::Status read(json::Reader& reader, List& out) {
    if (reader.peek() != '[') return std::unexpected(reader.invalid_type("a sequence"));
    TRY(reader.enter());
    reader.bump();
    out.clear();
    bool first = true;
    while (TRY(reader.next_element(first))) TRY(Embedding::read(reader, out.emplace_back()));
    reader.end_array();
    reader.leave();
    return {};
  }
  static json::Status read_value(const json::Value& value, List& out, json::ValueMode mode) {
    if (!value.is_array()) {
      return std::unexpected(json::Error(json::invalid_type_message(json::found_value(value), "a sequence")));
    }
    out.clear();
    for (const json::Value& element : value.as_array()) TRY(Embedding::read_value(element, out.emplace_back(), mode));
    return {};
  }
  static void write(json::Writer& writer, const List& value) {
    writer.begin_array();
    for (const std::vector<float>& element : value) Embedding::write(writer, element);
    writer.end_array();
  }
};

}  // namespace

// The two embedding fields name their codecs explicitly; without that the checks above wouldn't
// apply to them. Both may be missing on reading and are left out when empty. In contrast, samples
// and session_ids may be missing too but are written even when empty, so a voiceprint read without
// them gains two empty arrays when saved.
const json::Record<Voiceprint>& json_record(json::Tag<Voiceprint>) {
  static const json::Record<Voiceprint> record(
      "Voiceprint", {
                        json::field<&Voiceprint::id>("id"),
                        json::field<&Voiceprint::display_name>("display_name"),
                        json::field<&Voiceprint::email>("email"),
                        json::field<&Voiceprint::vector>("vector").with<Embedding>().defaulted().omit_empty(),
                        json::field<&Voiceprint::vectors>("vectors").with<EmbeddingList>().defaulted().omit_empty(),
                        json::field<&Voiceprint::samples>("samples").defaulted(),
                        json::field<&Voiceprint::created_at_unix_seconds>("created_at_unix_seconds"),
                        json::field<&Voiceprint::updated_at_unix_seconds>("updated_at_unix_seconds").omit_none(),
                        json::field<&Voiceprint::session_ids>("session_ids").defaulted(),
                        json::field<&Voiceprint::contact_id>("contact_id"),
                        json::extra<&Voiceprint::extra>(),
                    });
  return record;
}

// The elements are read by the Codec for Sample defined below, so each goes through the two-step
// reading.
json::Result<std::vector<Sample>> deserialize_voice_sample(json::Reader& reader) {
  return json::read_from<std::vector<Sample>>(reader);
}

json::Result<std::vector<Voiceprint>> deserialize_voiceprints(json::Reader& reader) {
  return json::read_from<std::vector<Voiceprint>>(reader);
}

// Like the samples, these elements use a Codec defined below, with the record for removed markers.
json::Result<std::vector<Removed>> deserialize_voice_removed(json::Reader& reader) {
  return json::read_from<std::vector<Removed>>(reader);
}

}  // namespace tavik::vault

namespace tavik::json {

// Reading and writing go through different records: this one fills SampleFields first, and only
// finish turns that into a Sample.
Status Codec<vault::Sample>::read(Reader& reader, vault::Sample& out) {
  return vault::read_flattened(vault::sample_read_record(), reader, out);
}
Status Codec<vault::Sample>::read_value(const Value& value, vault::Sample& out, ValueMode mode) {
  return vault::read_flattened_value(vault::sample_read_record(), value, out, mode);
}
// Needs no intermediate type, as the members of Sample already have the shape of the JSON. Unknown
// members kept in extra on reading are written back here.
void Codec<vault::Sample>::write(Writer& writer, const vault::Sample& value) {
  vault::sample_write_record().write(writer, value);
}

Status Codec<vault::Removed>::read(Reader& reader, vault::Removed& out) {
  return vault::read_flattened(vault::removed_read_record(), reader, out);
}
// Leads to the overload of finish for RemovedFields, chosen by the type of the record passed in.
Status Codec<vault::Removed>::read_value(const Value& value, vault::Removed& out, ValueMode mode) {
  return vault::read_flattened_value(vault::removed_read_record(), value, out, mode);
}
void Codec<vault::Removed>::write(Writer& writer, const vault::Removed& value) {
  vault::removed_write_record().write(writer, value);
}

}  // namespace tavik::json
