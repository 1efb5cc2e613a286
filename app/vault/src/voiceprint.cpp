#include "tavik/vault/voiceprint.h"

#include <cmath>

namespace tavik::vault {
namespace {

// The members a sample or a removed marker takes from the ones its own
// table did not name. They are picked out of the kept members after the
// object was read, so a wrong value is reported where the object ends.
struct SampleSource {
  std::optional<std::string>* session;
  std::optional<std::string>* diarization_id;
  std::optional<std::uint32_t>* speaker;
  std::optional<std::uint32_t>* legacy;
};

template <class X>
json::Status take(json::Object& extra, std::string_view key, std::optional<X>& out) {
  const auto found = extra.find(key);
  if (found == extra.end()) {
    out.reset();
    return {};
  }
  TRY(json::Codec<std::optional<X>>::read_value(found->second, out, json::ValueMode::Value));
  extra.erase(found);
  return {};
}

json::Status take_source(json::Object& extra, const SampleSource& source) {
  TRY(take(extra, "session", *source.session));
  TRY(take(extra, "diarization_id", *source.diarization_id));
  TRY(take(extra, "speaker", *source.speaker));
  TRY(take(extra, "legacy", *source.legacy));
  return {};
}

SampleSource source_of(Sample& sample) {
  return {&sample.session, &sample.diarization_id, &sample.speaker, &sample.legacy};
}
SampleSource source_of(Removed& removed) {
  return {&removed.session, &removed.diarization_id, &removed.speaker, &removed.legacy};
}

// Reading names only the members the object must carry; the session members
// come from the rest.
const json::Record<Sample>& sample_read_record() {
  static const json::Record<Sample> record("Sample", {
                                                         json::field<&Sample::model>("model"),
                                                         json::field<&Sample::v>("v"),
                                                         json::field<&Sample::at>("at"),
                                                         json::extra<&Sample::extra>(),
                                                     });
  return record;
}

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

const json::Record<Removed>& removed_read_record() {
  static const json::Record<Removed> record("Removed", {
                                                           json::field<&Removed::voice>("voice"),
                                                           json::field<&Removed::at>("at"),
                                                           json::extra<&Removed::extra>(),
                                                       });
  return record;
}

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

template <class T>
json::Status read_with_source(const json::Record<T>& record, json::Reader& reader, T& out) {
  TRY(record.read(reader, out));
  if (auto taken = take_source(out.extra, source_of(out)); !taken) {
    return std::unexpected(reader.error(taken.error().message()));
  }
  return {};
}

template <class T>
json::Status read_value_with_source(const json::Record<T>& record, const json::Value& value, T& out,
                                    json::ValueMode mode) {
  TRY(record.read_value(value, out, mode));
  return take_source(out.extra, source_of(out));
}

bool all_finite(const std::vector<float>& values) {
  for (const float value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}

// An embedding list whose write fails on a non-finite value instead of
// writing null.
struct FiniteFloats {
  static json::Status read(json::Reader& reader, std::vector<float>& out) {
    return json::Codec<std::vector<float>>::read(reader, out);
  }
  static json::Status read_value(const json::Value& value, std::vector<float>& out, json::ValueMode mode) {
    return json::Codec<std::vector<float>>::read_value(value, out, mode);
  }
  static void write(json::Writer& writer, const std::vector<float>& value) {
    if (!all_finite(value)) writer.fail(std::string(NON_FINITE_EMBEDDING_MESSAGE));
    json::Codec<std::vector<float>>::write(writer, value);
  }
};

struct FiniteFloatLists {
  using List = std::vector<std::vector<float>>;
  static json::Status read(json::Reader& reader, List& out) { return json::Codec<List>::read(reader, out); }
  static json::Status read_value(const json::Value& value, List& out, json::ValueMode mode) {
    return json::Codec<List>::read_value(value, out, mode);
  }
  static void write(json::Writer& writer, const List& value) {
    writer.begin_array();
    for (const std::vector<float>& element : value) FiniteFloats::write(writer, element);
    writer.end_array();
  }
};

}  // namespace

const json::Record<Voiceprint>& json_record(json::Tag<Voiceprint>) {
  static const json::Record<Voiceprint> record(
      "Voiceprint", {
                        json::field<&Voiceprint::id>("id"),
                        json::field<&Voiceprint::display_name>("display_name"),
                        json::field<&Voiceprint::email>("email"),
                        json::field<&Voiceprint::vector>("vector").with<FiniteFloats>().defaulted().omit_empty(),
                        json::field<&Voiceprint::vectors>("vectors").with<FiniteFloatLists>().defaulted().omit_empty(),
                        json::field<&Voiceprint::samples>("samples").defaulted(),
                        json::field<&Voiceprint::created_at_unix_seconds>("created_at_unix_seconds"),
                        json::field<&Voiceprint::updated_at_unix_seconds>("updated_at_unix_seconds").omit_none(),
                        json::field<&Voiceprint::session_ids>("session_ids").defaulted(),
                        json::field<&Voiceprint::contact_id>("contact_id"),
                        json::extra<&Voiceprint::extra>(),
                    });
  return record;
}

json::Result<std::vector<Sample>> deserialize_voice_sample(json::Reader& reader) {
  std::vector<Sample> samples;
  TRY(json::Codec<std::vector<Sample>>::read(reader, samples));
  return samples;
}

json::Result<std::vector<Removed>> deserialize_voice_removed(json::Reader& reader) {
  return json::read_from<std::vector<Removed>>(reader);
}

}  // namespace tavik::vault

namespace tavik::json {

Status Codec<vault::Sample>::read(Reader& reader, vault::Sample& out) {
  return vault::read_with_source(vault::sample_read_record(), reader, out);
}
Status Codec<vault::Sample>::read_value(const Value& value, vault::Sample& out, ValueMode mode) {
  return vault::read_value_with_source(vault::sample_read_record(), value, out, mode);
}
void Codec<vault::Sample>::write(Writer& writer, const vault::Sample& value) {
  vault::sample_write_record().write(writer, value);
}

Status Codec<vault::Removed>::read(Reader& reader, vault::Removed& out) {
  return vault::read_with_source(vault::removed_read_record(), reader, out);
}
Status Codec<vault::Removed>::read_value(const Value& value, vault::Removed& out, ValueMode mode) {
  return vault::read_value_with_source(vault::removed_read_record(), value, out, mode);
}
void Codec<vault::Removed>::write(Writer& writer, const vault::Removed& value) {
  vault::removed_write_record().write(writer, value);
}

}  // namespace tavik::json
