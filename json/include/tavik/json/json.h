#pragma once
// tavik::json: the one layer through which every record is read and written.
//
// A record is a plain struct plus one field table. Example:
//
//   struct Bootstrap {
//     std::uint32_t schema_version = 1;
//     std::filesystem::path profile_dir;
//   };
//   const json::Record<Bootstrap>& json_record(json::Tag<Bootstrap>) {  // same namespace as Bootstrap
//     static const json::Record<Bootstrap> record("Bootstrap", {
//         json::field<&Bootstrap::schema_version>("schema_version"),
//         json::field<&Bootstrap::profile_dir>("profile_dir"),
//     });
//     return record;
//   }
//
//   json::Result<Bootstrap> read = json::read<Bootstrap>(text);   // error().to_string() ends in " at line L column C"
//   json::Result<std::string> text = json::write(bootstrap, json::Style::Pretty);
//
// A record that keeps unknown members, with defaults and write rules:
//
//   static const json::Record<Chunk> record("ChunkManifest", {
//       json::field<&Chunk::index>("index"),                                   // required
//       json::field<&Chunk::ended_at>("ended_at_unix_seconds"),                // optional: null when none
//       json::field<&Chunk::voice>("mic_voice_processed").defaulted(),         // absent keeps the initialiser
//       json::field<&Chunk::expected>("expected_speakers").omit_none(),        // left out when none
//       json::field<&Chunk::sent>("sent_integration_ids").defaulted().omit_empty(),
//       json::extra<&Chunk::extra>(),                                          // unknown members, written here
//   });
//
// Field modifiers (record.h): .defaulted(), .on_absent(fn), .omit_none(),
// .omit_empty(), .omit_false(), .omit_when(fn), .read_only(), .with<Codec>().
// A catch-all map of unknown members: json::extra<&T::extra>() at the place
// in the table where those members are written (a json::Object member).
// Record options: .reject_unknown(), .object_only() and .array_form_too() on
// the Record. A list member that keeps elements it cannot read:
// json::tolerant_list (record.h).
// Unit enums: unit_enum.h (json_enum hook); internally tagged enums:
// tagged_enum.h (json_tagged hook); custom member codecs: codec.h; a member
// read by the rules for parsed values: via_value.h.
//
// Member types supported as they are: bool, integers (u8 ... i64), float
// (written at 32-bit width), double, std::string, std::filesystem::path,
// std::optional, std::vector, std::set, std::map<std::string, X>, std::pair (a
// two-element array), json::Value, json::Object, records and enums.
//
// All functions are pure and may be called from any thread.

#include <string>
#include <string_view>

#include "tavik/base/try.h"
#include "tavik/json/codec.h"
#include "tavik/json/error.h"
#include "tavik/json/generic_readers.h"
#include "tavik/json/reader.h"
#include "tavik/json/record.h"
#include "tavik/json/tagged_enum.h"
#include "tavik/json/unit_enum.h"
#include "tavik/json/value.h"
#include "tavik/json/via_value.h"
#include "tavik/json/writer.h"

namespace tavik::json {

// Reads a whole JSON text as a T: one value, then nothing but whitespace.
// On failure the error carries the line and column.
template <class T>
Result<T> read(std::string_view text) {
  Reader reader(text);
  T out{};
  TRY(Codec<T>::read(reader, out));
  TRY(reader.finish());
  return out;
}

// Reads one T at the reader's place (a member value or an array element),
// leaving the reader after it.
template <class T>
Result<T> read_from(Reader& reader) {
  T out{};
  TRY(Codec<T>::read(reader, out));
  return out;
}

// Reads a whole JSON text as a generic value.
Result<Value> parse(std::string_view text);

// Reads a T from an already parsed value (command arguments). Errors carry
// no position.
template <class T>
Result<T> from_value(const Value& value) {
  T out{};
  TRY(Codec<T>::read_value(value, out, ValueMode::Value));
  return out;
}

// Appends one T to a writer (inside an object, after key()).
template <class T>
void write_to(Writer& writer, const T& value) {
  Codec<T>::write(writer, value);
}

// The text of one T; fails only when a member cannot be written (a path
// that is not UTF-8).
template <class T>
Result<std::string> write(const T& value, Style style = Style::Compact) {
  Writer writer(style);
  Codec<T>::write(writer, value);
  return writer.take_result();
}

// The same T as a generic value: objects ordered by key bytes, 32-bit
// floats widened, non-finite floats as null.
template <class T>
Result<Value> to_value(const T& value) {
  Writer writer(Style::Value);
  Codec<T>::write(writer, value);
  return writer.take_value();
}

}  // namespace tavik::json
